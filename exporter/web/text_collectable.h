// TextCollectable: a Collectable that can also write its families'
// exposition (text, or delimited protobuf) straight into a string the
// caller keeps, with no MetricFamily objects in between: how the front
// serves a collector whose families are many, without allocating at every
// scrape.
#ifndef EXPORTER_WEB_TEXT_COLLECTABLE_H_
#define EXPORTER_WEB_TEXT_COLLECTABLE_H_

#include <prometheus/collectable.h>

#include <cstddef>
#include <memory>
#include <string>

#include "exporter/web/exposition.h"
#include "exporter/web/proto_writer.h"
#include "exporter/web/text_part.h"

class TextCollectable : public prometheus::Collectable {
 public:
  // Appends the text of the families that Collect would return now, byte
  // for byte as prometheus-cpp's TextSerializer writes them.
  virtual void AppendText(std::string &out) const = 0;
  // About how many bytes AppendText writes now, to make room for them at
  // once: a string that grows by doubling leaves its earlier blocks in
  // the heap. 0: no idea.
  virtual size_t TextSizeHint() const { return 0; }
  // Puts what AppendText would write now into `part`, as a part that
  // writes it while it is sent; a part that this collectable put there
  // for an earlier collection is refilled, with its buffers. False (the
  // default) when the collectable makes no parts: its text is appended.
  virtual bool CollectPart(std::unique_ptr<TextPart> &part) const {
    (void)part;
    return false;
  }
  // The same families as delimited protobuf MetricFamily messages (see
  // proto_writer.h); by default those of Collect.
  virtual void AppendProto(std::string &out) const {
    AppendProtoFamilies(out, Collect());
  }
  // As CollectPart, for the protobuf exposition; a part that this
  // collectable put there for an earlier protobuf collection is refilled.
  virtual bool CollectProtoPart(std::unique_ptr<TextPart> &part) const {
    (void)part;
    return false;
  }

  // AppendText or AppendProto, as `format` says.
  void AppendAs(std::string &out, Exposition format) const {
    if (format == Exposition::kProtobuf)
      AppendProto(out);
    else
      AppendText(out);
  }
  // CollectPart or CollectProtoPart, as `format` says.
  bool CollectPartAs(std::unique_ptr<TextPart> &part, Exposition format) const {
    return format == Exposition::kProtobuf ? CollectProtoPart(part)
                                           : CollectPart(part);
  }
};

#endif  // EXPORTER_WEB_TEXT_COLLECTABLE_H_
