#pragma once
// Stand-in for the account subsystem's connection-type record: three
// observable texts, each "InvalidValueStr" until set.

#include <QString>

#include "ui/core/observable.hpp"

namespace ui {

class ConnectionType {
 public:
  static QString invalidValue() { return QStringLiteral("InvalidValueStr"); }

  Observable<QString> secure{invalidValue()};  // "secure" or "insecure"
  Observable<QString> direct{invalidValue()};  // "" when direct, "_relay" when relayed
  Observable<QString> streamType{invalidValue()};

  bool isValid() const {
    return secure.get() != invalidValue() && direct.get() != invalidValue() &&
           streamType.get() != invalidValue();
  }
};

}  // namespace ui
