#include "app/command_line.h"

#include <string>

#include "platform/system.h"

namespace kestova {
namespace {

void Usage(std::ostream& s) {
  s << "Usage: kestova-live [--minimized | --version | --help]\n"
       "Streams this PC's screen and sound to the lesson-recording director console that\n"
       "asks for them (TCP port 37021) and answers its discovery probe (UDP port 37020).\n"
       "Started without options it opens its window; settings are kept in onvif.ini.\n"
       "\n"
       "  --minimized  start with the window minimised to the tray (iconified where the\n"
       "               desktop has no tray); the start at login uses it\n"
       "  --version    print the version and exit\n"
       "  -h, --help   print this help and exit\n";
}

}  // namespace

std::optional<int> HandleCommandLine(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err, StartOptions* options) {
  if (argc <= 1) return std::nullopt;
  const std::string arg = argv[1];
  if (argc == 2 && arg == "--minimized") {
    if (options != nullptr) options->minimized = true;
    return std::nullopt;
  }
  if (argc == 2 && arg == "--version") {
    out << "kestova-live " << OwnVersion() << '\n';
    return 0;
  }
  if (argc == 2 && (arg == "--help" || arg == "-h")) {
    Usage(out);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a != "--version" && a != "--help" && a != "-h" && a != "--minimized") {
      err << "kestova-live: unknown option '" << a << "'\n";
      break;
    }
  }
  Usage(err);
  return kExitUsage;
}

}  // namespace kestova
