// The script of a packing run: its text, read whole, and the items it lists;
// or, for c --from, the items made from a directory tree, read the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Platform;

constexpr char SCRIPT_END = 0x1A;
// A script is a list of names; one larger than this is taken for a mistake
// rather than read into memory.
constexpr long long SCRIPT_SIZE_MAX = 64LL * 1024 * 1024;

// An item a zero byte ended: the item (empty when there is none) and the
// bytes dropped after it.
struct CutItem {
  std::string_view item;
  std::string_view dropped;
};

// The items of a run, fixed once made. Each reader walks them with a
// cursor of its own, so no reader depends on where another one stopped.
class Script {
 public:
  // Raw script bytes through the text-mode rules: carriage returns dropped,
  // cut at the first Ctrl-Z. Items are separated by runs of spaces, tabs and
  // line feeds; a zero byte ends an item and the bytes after it up to the
  // next separator are dropped; a run that begins with one is no item.
  static Script FromText(std::string_view raw);
  // Items given as a list: they may hold blanks, which no script can.
  static Script FromItems(std::vector<std::string> items);

  class Cursor {
   public:
    explicit Cursor(const Script& script) : script_(&script) {}
    // The next item, or false when there is none left.
    bool Next(std::string_view& item);

   private:
    friend class Script;
    bool NextRun(std::string_view& run);

    const Script* script_;
    std::size_t at_ = 0;  // a byte of the text, or an index of the list
  };
  Cursor Items() const { return Cursor(*this); }

  // Every item a zero byte cut short, in order (none in a list).
  std::vector<CutItem> ItemsCutByNul() const;

  // The text the items are views into (empty for a list): where an item
  // stands, and what lies between two of them.
  std::string_view Text() const { return listed_form_ ? std::string_view() : text_; }

 private:
  std::string text_ = std::string(1, SCRIPT_END);  // ends with one SCRIPT_END
  std::vector<std::string> listed_;
  bool listed_form_ = false;
};

// Reads the script named name (found ignoring case); a script that cannot
// be opened or read, or that is not a regular file of at most
// SCRIPT_SIZE_MAX bytes, ends the run with the script-not-found message and
// a detail line naming it and the cause.
Script ReadScriptFile(const std::string& name, const Platform& platform);

// Whether the script named name (found ignoring case) is there;
// ReadScriptFile tells why when it is not.
bool ScriptCanBeFound(const std::string& name, const Platform& platform);
