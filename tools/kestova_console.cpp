#include <cstdio>

int main() {
  std::fprintf(stderr, "kestova-console: not built yet\n");
  return 2;
}
