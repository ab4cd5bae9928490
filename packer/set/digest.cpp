// The SHA-256 digest through libcrypto's EVP interface.
#include "set/digest.h"

#include <openssl/evp.h>

#include <new>

// Hashes a byte stream in one libcrypto context, which the constructor starts, Update feeds and
// Finish reads out and starts again. DigestHex writes the result as text. ParseDigestHex turns
// such text back into bytes, taking either case.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::bad_alloc();
  Start();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_);
}

// SHA-256 is built into libcrypto: starting fails only when memory does.
void Sha256::Start() {
  if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

void Sha256::Update(const void* data, std::size_t n) {
  if (n > 0) EVP_DigestUpdate(context_, data, n);
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &length);
  // A finalized context takes no more data until it is initialised again, so the next Update
  // relies on this.
  Start();
  return digest;
}

std::string DigestHex(const Sha256Digest& digest) {
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    text += HEX[byte >> 4];
    text += HEX[byte & 0x0F];
  }
  return text;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseDigestHex(std::string_view hex, Sha256Digest& digest) {
  if (hex.size() != digest.size() * 2) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // 'a' and '7' give 10 << 4 | 7 = 0xA7. When a later pair is bad, the bytes before it are
    // already overwritten.
    digest[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}
