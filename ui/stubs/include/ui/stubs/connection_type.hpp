#pragma once
// The connection badge state of one peer: three observable texts, each
// "InvalidValueStr" until set. "assets/" + secure + direct + ".svg" names
// the badge picture.

#include <QString>

#include "ui/core/observable.hpp"

namespace ui {

class ConnectionType {
 public:
  static QString invalidValue() { return QStringLiteral("InvalidValueStr"); }

  Observable<QString> secure{invalidValue()};  // "secure" or "insecure"
  Observable<QString> direct{invalidValue()};  // "" when direct, "_relay" when relayed
  Observable<QString> streamType{invalidValue()};

  void setSecure(bool on) { secure.set(on ? QStringLiteral("secure") : QStringLiteral("insecure")); }
  void setDirect(bool on) { direct.set(on ? QString() : QStringLiteral("_relay")); }
  void setStreamType(const QString& type) { streamType.set(type); }
  // The badge picture's asset path.
  QString badgeAsset() const { return QStringLiteral("assets/") + secure.get() + direct.get() + QStringLiteral(".svg"); }

  bool isValid() const {
    return secure.get() != invalidValue() && direct.get() != invalidValue() &&
           streamType.get() != invalidValue();
  }
};

}  // namespace ui
