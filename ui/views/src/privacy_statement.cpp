#include "ui/views/privacy_statement.hpp"

#include <QStringList>

namespace ui {

QString privacyStatementText() {
  static const char* const kParagraphs[] = {
      "Varnholt — Tessaly Gizlilik Beyanı",
      "Tessaly, Varnholt IT destek ekibinin kurumsal uzaktan destek uygulamasıdır ve yalnızca yetkili QOR "
      "teknisyenleri tarafından, destek hizmeti vermek amacıyla kullanılır.",
      "İşlenen veriler: Uzak destek oturumlarında bağlantı kayıtları (hangi teknisyen, ne zaman, hangi bilgisayar), "
      "bilgisayar adı, kullanıcı adı, hesaba bağlı e-posta ve işletim sistemi bilgisi, oturum ekran kaydı ve oturum "
      "sonunda verdiğiniz değerlendirme.",
      "Amaç: Destek hizmetinin yürütülmesi, güvenliği ve kalitesinin izlenmesi; şikâyet ve taleplerin takibi.",
      "Hukuki dayanak ve saklama: Veriler 6698 sayılı KVKK kapsamında, hizmet sözleşmesinin ifası ve meşru menfaat "
      "dayanaklarıyla, veri sorumlusu Varnholt tarafından işlenir; mevzuatta öngörülen süre boyunca QOR "
      "sistemlerinde saklanır ve üçüncü kişilerle paylaşılmaz.",
      "Haklarınız: KVKK'nın 11. maddesi kapsamındaki haklarınızı (bilgi talebi, düzeltme, silme, itiraz) "
      "Varnholt'e başvurarak kullanabilirsiniz.",
      "Bağlantı sırasında ekranınızın izlendiği kırmızı şeritle bildirilir; oturum bittiğinde ekranınız izlenmez.",
  };
  QStringList paragraphs;
  for (const char* p : kParagraphs) paragraphs << QString::fromUtf8(p);
  return paragraphs.join(QStringLiteral("\n\n"));
}

}  // namespace ui
