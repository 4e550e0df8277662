// ItemsProto: the monitor items' families as a part of a protobuf answer
// (see TextPart): one collection's values, written from the layout they
// were read under as delimited MetricFamily messages while they are sent.
// A counter family carries the layout's start time. Every value is a
// fixed 8-byte double, so the size depends on the layout alone.
#ifndef EXPORTER_ITEMS_PROTO_H_
#define EXPORTER_ITEMS_PROTO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exporter/items_text.h"
#include "exporter/web/text_part.h"

// The bytes of the served families of a layout, as messages.
size_t ItemsProtoBytes(const ItemsLayout &layout);

class ItemsProto : public TextPart {
 public:
  std::shared_ptr<const ItemsLayout> layout;
  std::vector<int64_t> values;  // as ReadValues left them
  bool valuesRead = false;      // false: no item family is served
  std::string tail;             // the exporter's own families, as messages

  // Done filling: counts the bytes. Every filling must end with it.
  void Seal();

  size_t Size() const override { return size; }
  // Writes in place, whatever the room: an item that does not fit is
  // written in pieces straight from the layout's names, with no copy.
  size_t Write(TextCursor &cursor, char *out, size_t room) const override;

 private:
  size_t size = 0;
};

#endif  // EXPORTER_ITEMS_PROTO_H_
