// ItemsLayout and ItemsText: the monitor items' families as a part of an
// answer (see TextPart). The layout holds what every scrape of one layout
// of the monitor file shares (which items are served, their family names);
// the text holds one collection's values and writes the families from
// them while they are sent, byte for byte as AppendFamilyHead and
// AppendSample would.
#ifndef EXPORTER_ITEMS_TEXT_H_
#define EXPORTER_ITEMS_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/web/proto_writer.h"
#include "exporter/web/text_part.h"

// The families served from one walk of the monitor file, in serving order.
// Shared by the answers made from it, which may outlive the walk.
struct ItemsLayout {
  // One served item. Its family names, less the prefix kPrefix that every
  // one of them has, lie in `names`, one after the other in serving order:
  // the main family's is `nameLength` bytes, and a MonIntMax's "_max"
  // family's is that name plus the 4 bytes "_max" that follow it.
  struct Served {
    const int64_t *data;  // the item's data: its value, then a max
    uint32_t nameLength;
    bool counter;    // its main family is a counter
    bool withMax;    // a MonIntMax: a "_max" family comes first
    bool serveMain;  // the main family's name is not taken before it
    bool serveMax;   // the "_max" family is served
  };
  // Bytes after the last name that a name's copy may read past its end
  // (it copies in blocks of this size).
  static constexpr size_t kSlack = 16;
  // What every item family's name starts with; not held in `names`.
  static constexpr std::string_view kPrefix = "viz_";

  std::vector<Served> served;
  std::string names;      // the names (see Served), then kSlack zero bytes
  size_t values = 0;      // values a collection reads: one, or two with a max
  size_t fixedBytes = 0;  // the families' text but for their values
  // The values read but not written (their family's name was taken), by
  // their place among the values read.
  std::vector<uint32_t> unwritten;
  // When the counters of this layout started counting (see
  // MemItemsCollectable), and the bytes of its families as protobuf
  // messages (see ItemsProto); both set after Seal.
  StartTime start;
  size_t protoBytes = 0;
  // The area's address when it was walked: with the items' data pointers,
  // where each item lay in the file (compared, never read through).
  uintptr_t base = 0;

  // Appends one served item whose main family name (less kPrefix)
  // `AppendName` appends to `names`.
  template <typename AppendName>
  void Add(const int64_t *data, bool counter, bool withMax,
           const AppendName &appendName);
  // Done adding: counts the values and the text's fixed bytes, and pads
  // the names. The layout is then only read.
  void Seal();

  // The main family name of `s` less kPrefix, whose name starts at `at`
  // of `names`; and that of its "_max" family.
  std::string_view MainName(const Served &s, size_t at) const {
    return std::string_view(names).substr(at, s.nameLength);
  }
  std::string_view MaxName(const Served &s, size_t at) const {
    return std::string_view(names).substr(at, s.nameLength + 4);
  }
  // Where the names of the item after `s` (at `at`) start.
  static size_t NextName(const Served &s, size_t at) {
    return at + s.nameLength + (s.withMax ? 4 : 0);
  }
};

template <typename AppendName>
void ItemsLayout::Add(const int64_t *data, bool counter, bool withMax,
                      const AppendName &appendName) {
  const size_t at = names.size();
  appendName(names);
  served.push_back(Served{data, static_cast<uint32_t>(names.size() - at),
                          counter, withMax, true, withMax});
  if (withMax) names += "_max";
}

// One collection's text of the monitor items: their families, then the
// exporter's own ones (`tail`, written when collected).
class ItemsText : public TextPart {
 public:
  std::shared_ptr<const ItemsLayout> layout;
  std::vector<int64_t> values;  // as ReadValues left them
  bool valuesRead = false;      // false: no item family is served
  std::string tail;

  // Done filling: counts the bytes of the text. Every filling must end
  // with it.
  void Seal();

  size_t Size() const override { return size; }
  size_t Write(TextCursor &cursor, char *out, size_t room) const override;

 private:
  size_t size = 0;
  // This filling's number, unique in the process (0: none yet).
  uint64_t fill = 0;
};

#endif  // EXPORTER_ITEMS_TEXT_H_
