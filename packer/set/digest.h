// SHA-256 of a file's bytes as they stream past, computed by OpenSSL's
// libcrypto, and its text form of 64 hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

using Sha256Digest = std::array<unsigned char, 32>;

struct evp_md_ctx_st;

class Sha256 {
 public:
  // Throws std::bad_alloc when libcrypto cannot make or start its context.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t n);
  // The digest of every byte given since the start, which then begins afresh.
  Sha256Digest Finish();

 private:
  void Start();
  evp_md_ctx_st* context_;
};

// 64 lower-case hexadecimal digits, as sha256sum writes them.
std::string DigestHex(const Sha256Digest& digest);
// Reads exactly 64 hexadecimal digits of either case.
bool ParseDigestHex(std::string_view hex, Sha256Digest& digest);
