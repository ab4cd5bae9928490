// One table of damaged entries, each as the bytes that follow good entries
// in a volume, with the damage kelvor's reader must find and the name it
// can give (the entry's name when it was read whole, else ""). The reader's
// unit test and the unpacking run's end-to-end test both go through it.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "format/entry.h"
#include "test_volumes.h"

struct DamageCase {
  const char* what;
  std::string bytes;
  EntryError error;
  std::string name;
};

inline std::vector<DamageCase> DamagedEntries() {
  using testvol::Head;
  using testvol::Long;
  using testvol::MakeEntry;
  using testvol::Word;
  return {
      {"ends inside a header word", "\x07", EntryError::CutHeader, ""},
      {"name length 0", Word(0) + Long(0), EntryError::BadNameLength, ""},
      {"name length 1", Word(1) + std::string(1, '\0') + Long(0), EntryError::BadNameLength, ""},
      {"name length 83", Word(83) + std::string(82, 'A') + std::string(1, '\0') + Long(0),
       EntryError::BadNameLength, ""},
      {"name length mask full", Word(0x3FFF) + std::string(100, 'A'), EntryError::BadNameLength,
       ""},
      {"name without its terminating zero byte", Word(5) + "ABCDE" + Long(1) + "x",
       EntryError::NoTerminator, ""},
      {"zero inside the name", Word(5) + std::string("AB\0CD", 5) + Long(0),
       EntryError::NoTerminator, ""},
      {"only a bang", Word(2) + std::string("!\0", 2) + Long(0), EntryError::EmptyName, ""},
      {"ends inside the name", Word(12) + "LOST", EntryError::CutName, ""},
      {"ends inside the length", Head("LEN.TXT") + "\x10\x00", EntryError::CutLength, "LEN.TXT"},
      {"negative length, compressed", Head("NEG.TXT") + Long(-100), EntryError::NegativeLength,
       "NEG.TXT"},
      {"negative length, stored", Head("NEG.TXT!") + Long(-1), EntryError::NegativeLength,
       "NEG.TXT"},
      {"most negative length", Head("MIN.TXT") + Long(INT32_MIN), EntryError::NegativeLength,
       "MIN.TXT"},
      {"data cut, compressed", Head("CUT.TXT") + Long(10) + "12345", EntryError::CutData,
       "CUT.TXT"},
      {"data cut, stored", Head("CUT.TXT!") + Long(5000) + std::string(4999, 'c'),
       EntryError::CutData, "CUT.TXT"},
      {"both flags", MakeEntry("BOTH", "x", testvol::CONTINUES | testvol::CONTINUATION),
       EntryError::BothFlags, ""},
      {"continuation not first", MakeEntry("TAIL", "x", testvol::CONTINUATION),
       EntryError::NotFirst, ""},
  };
}
