// The stream writer written the plainest way, straight from the algorithm:
// 256 binary search trees over the ring positions with every comparison one
// byte at a time, its own tables and ring, no streams, no word tricks. Tests
// and the round-trip fuzz target check the real encoder's bytes against it.
#pragma once

#include <string>
#include <string_view>

class PlainEncoder {
 public:
  // The whole stream of input, from the start state.
  std::string Run(std::string_view input);

 private:
  void InsertNode(int r);
  void DeleteNode(int p);

  unsigned char ring_[4096 + 17] = {};
  int lson_[4097] = {};
  int rson_[4097 + 256] = {};
  int dad_[4097] = {};
  int match_position_ = 0;
  int match_length_ = 0;
};

inline std::string PlainEncode(std::string_view input) {
  return PlainEncoder().Run(input);
}
