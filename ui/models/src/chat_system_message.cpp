// The support contact is a build setting (TESSALY_SUPPORT_CONTACT), given to
// this file alone so that changing it rebuilds one file.
#include "ui/models/chat_model.hpp"

#ifndef TESSALY_SUPPORT_CONTACT
#error "TESSALY_SUPPORT_CONTACT is set by the build"
#endif

namespace ui {

QString ChatModel::systemMessageText() {
  return QStringLiteral(
             "QOR Destek ile uzaktan bağlantı kuruldu. Bu oturum güvenlik için kayıt altına alınmaktadır. "
             "Sorularınız için: ") +
         QString::fromUtf8(TESSALY_SUPPORT_CONTACT);
}

}  // namespace ui
