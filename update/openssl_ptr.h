// RAII owners for OpenSSL objects, in the manner of media/ffmpeg_ptr.h.
#pragma once

#include <openssl/evp.h>

#include <memory>

namespace kestova::ssl {

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

}  // namespace kestova::ssl
