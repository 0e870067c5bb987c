// The About page's fixed texts: part of the build, shown untranslated. The
// web address is a build setting (TESSALY_WEBSITE), given to this file
// alone so that changing it rebuilds only this file.
#include "ui/models/desktop_setting_page/account_printer_about.hpp"

#ifndef TESSALY_WEBSITE
#error "TESSALY_WEBSITE is set by the build"
#endif

namespace ui::settings {

QString aboutProductText() {
  return QStringLiteral(
      "Tessaly, Varnholt IT destek ekibinin uzaktan destek uygulamasıdır. Yalnızca Varnholt'un "
      "yetkilendirdiği "
      "destek personeli tarafından, sizin bilginiz ve onayınızla, bilgisayarınızdaki sorunları gidermek "
      "amacıyla "
      "kullanılır.");
}

QString aboutDataNotice() {
  return QStringLiteral(
      "Destek oturumları sırasında bağlantı kayıtları, bilgisayar ve kullanıcı adı gibi kişisel veriler "
      "yalnızca "
      "destek hizmetinin yürütülmesi ve güvenliği için 6698 sayılı KVKK kapsamında işlenir; üçüncü kişilerle "
      "paylaşılmaz. Ayrıntılar Gizlilik Beyanı'ndadır.");
}

QString aboutCreditLine() { return QStringLiteral("Varnholt IT Destek Ekibi tarafından geliştirilmiştir."); }

QString aboutWebsite() { return QStringLiteral(TESSALY_WEBSITE); }

}  // namespace ui::settings
