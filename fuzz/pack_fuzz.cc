// Fuzzes the readers of packed data on arbitrary bytes: the text pack, the
// full pack (whose templates are then rendered, copied and packed again)
// and the cursor readers. Nothing may be read outside the input.
#include <cstdint>
#include <vector>

#include "support/error/error.h"
#include "support/str/str_buf.h"
#include "support/str/str_buf_dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy: the readers get no terminating byte to lean on.
  std::vector<char> bytes(data, data + size);
  const StrPtr input(bytes.data(), static_cast<uint32_t>(size));
  StrBuf out;

  Error text;
  text.UnpackText(input);
  text.Format(out, FormatTab | FormatFinalNewline);

  Error full;
  full.UnpackFull(input);
  full.Format(out, FormatFinalNewline | FormatWithCode);
  full.Arg("value");
  StrBufDict dict;
  full.ExportToDict(dict, 0);
  StrBuf repacked;
  full.PackFull(repacked);
  full.OwnTexts();
  Error copy;
  copy.CopyFrom(full);
  copy.PackText(repacked);

  // The cursor readers, chosen by the input itself.
  StrPtr cursor = input;
  char scratch[64];
  StrBuf taken;
  StrPtr view;
  for (int steps = 0; cursor.Length() > 0 && steps < 256; ++steps) {
    const uint8_t op = static_cast<uint8_t>(cursor.Text()[0]) % 10;
    switch (op) {
      case 0:
        cursor.TakeInt32();
        break;
      case 1:
        cursor.TakePointer();
        break;
      case 2:
        cursor.TakeInt63();
        break;
      case 3:
        cursor.TakeDecimal();
        break;
      case 4:
        cursor.TakeUntilNul(scratch, sizeof(scratch));
        break;
      case 5:
        cursor.TakeRaw(StrPtr(scratch, 7));
        break;
      case 6:
        cursor.TakeCounted(taken);
        break;
      case 7:
        cursor.TakeDecimalCounted(taken);
        break;
      case 8:
        cursor.TakeCountedView(view);
        break;
      default:
        cursor.TakeDecimalCountedView(view);
        break;
    }
    // Readers that found too little consume nothing: step over a byte.
    if (cursor.Length() > 0 &&
        cursor.Text() == input.Text() + (size - cursor.Length()))
      cursor = StrPtr(cursor.Text() + 1, cursor.Length() - 1);
  }
  return 0;
}
