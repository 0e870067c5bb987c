// Avatar texts from the core or a peer: any bytes give either the fallback
// (a null image) or a decoded picture of at most 1024 × 1024; nothing is
// fetched and nothing crashes.

#include <QImage>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "ui/models/small_views.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString avatar = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QImage image = ui::decodeAvatar(avatar);
  if (!image.isNull() && (image.width() > ui::kAvatarMaxSide || image.height() > ui::kAvatarMaxSide)) std::abort();
  // The same bytes as the inline data of a picture.
  const QImage inlined = ui::decodeAvatar(QStringLiteral("data:image/png;base64,") +
                                          QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data),
                                                                         static_cast<qsizetype>(size))
                                                                  .toBase64()));
  if (!inlined.isNull() && (inlined.width() > ui::kAvatarMaxSide || inlined.height() > ui::kAvatarMaxSide)) {
    std::abort();
  }
  return 0;
}
