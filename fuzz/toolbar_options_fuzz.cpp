// The session toolbar's stored options. The first byte picks the reader,
// the rest is the stored text:
//   0  "remoteMenubarState": a pin or an error, never a crash;
//   1  a dock edge: one of the four, and its text reads back as itself;
//   2  a fraction or bound text: none or a finite number, whose written
//      form reads back as the same double;
//   3  eight bytes of a double: a finite one written and read back is the
//      same double;
//   4  the core's decoder-support answer the codec list reads: either the
//      four availabilities and no error, or none and an error text, the
//      same on a second reading.

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ui/models/fraction_text.hpp"
#include "ui/models/remote_toolbar/toggle_lists.hpp"
#include "ui/models/toolbar_placement.hpp"
#include "ui/models/toolbar_state.hpp"

namespace {

void toolbarCheck(bool ok) {
  if (!ok) std::abort();
}

void roundTrip(double value) {
  if (!std::isfinite(value)) return;
  const auto again = ui::parseFraction(ui::fractionText(value));
  toolbarCheck(again.has_value() && *again == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  switch (data[0] % 5) {
    case 0: {
      auto pin = ui::ToolbarState::decodePin(text);
      static_cast<void>(pin);
      break;
    }
    case 1: {
      const ui::ToolbarEdge edge = ui::parseToolbarEdge(text);
      toolbarCheck(ui::parseToolbarEdge(ui::toolbarEdgeText(edge)) == edge);
      break;
    }
    case 2: {
      const auto value = ui::parseFraction(text);
      if (value) {
        toolbarCheck(std::isfinite(*value));
        roundTrip(*value);
      }
      break;
    }
    case 4: {
      const ui::CodecDecode decoded = ui::decodeAlternativeCodecs(text);
      toolbarCheck(decoded.codecs.has_value() == decoded.error.isEmpty());
      const ui::CodecDecode again = ui::decodeAlternativeCodecs(text);
      toolbarCheck(again.codecs.has_value() == decoded.codecs.has_value() && again.error == decoded.error);
      if (decoded.codecs) {
        const ui::CodecAvailability& a = *decoded.codecs;
        const ui::CodecAvailability& b = *again.codecs;
        toolbarCheck(a.vp8 == b.vp8 && a.av1 == b.av1 && a.h264 == b.h264 && a.h265 == b.h265);
      }
      break;
    }
    default: {
      if (size - 1 < sizeof(double)) break;
      double value = 0;
      std::memcpy(&value, data + 1, sizeof value);
      roundTrip(value);
      break;
    }
  }
  return 0;
}
