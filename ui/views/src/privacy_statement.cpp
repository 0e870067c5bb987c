/*
 * Provides a Turkish privacy notice as plain text, as a dialog widget and as a call that shows it.
 * The show function gives the dialog manager a builder; when run, it wraps the dialog's close
 * control and passes it to the widget function, which fills a read-only browser with the text and
 * sets it in an alert dialog. The button and the cancel path share one callback, so both end the
 * dialog without a value.
 */
#include "ui/views/privacy_statement.hpp"

#include <QLabel>
#include <QStringList>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/views/dialog_frame.hpp"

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
  // The literals hold Turkish letters, so they are decoded as UTF-8. The blank line used as
  // separator becomes an empty block when setPlainText splits the string.
  QStringList paragraphs;
  for (const char* p : kParagraphs) paragraphs << QString::fromUtf8(p);
  return paragraphs.join(QStringLiteral("\n\n"));
}

QWidget* buildPrivacyStatement(WindowContext& ctx, std::function<void()> close, QWidget* parent) {
  auto* title = new QLabel(QString::fromUtf8(kPrivacyStatementTitle));
  title->setObjectName(QStringLiteral("privacyTitle"));
  title->setTextFormat(Qt::PlainText);
  QFont tf = title->font();
  tf.setPointSize(21);
  title->setFont(tf);

  auto* text = new QTextBrowser;
  text->setObjectName(QStringLiteral("privacyText"));
  text->setReadOnly(true);
  text->setOpenLinks(false);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setFrameShape(QFrame::NoFrame);
  text->setStyleSheet(QStringLiteral("QTextBrowser{background:transparent;}"));
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setFocusPolicy(Qt::NoFocus);
  QFont f = text->font();
  f.setPointSizeF(13.5);
  text->document()->setDefaultFont(f);
  text->setPlainText(privacyStatementText());
  // Line height belongs to the text blocks, and setPlainText replaces those, so the format is
  // merged over the whole document only after the text is in. 150 is a percentage: one and a half
  // times the normal height.
  QTextCursor cursor(text->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat spacing;
  spacing.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
  cursor.mergeBlockFormat(spacing);
  // 560 × 360, narrowed by the frame's content limit of 500.
  text->setFixedSize(500, 360);
  text->setProperty("requestedWidth", 560);

  QPushButton* closeButton = dialogButton(ctx, QStringLiteral("Kapat"), close);
  closeButton->setObjectName(QStringLiteral("privacyClose"));
  CustomAlertDialog::Options options;
  options.title = title;
  options.content = text;
  options.actions = {closeButton};
  options.onCancel = close;
  return new CustomAlertDialog(std::move(options), parent);
}

bridge::Future<std::optional<bool>> qorGizlilikGoster(WindowContext& ctx) {
  WindowContext* c = &ctx;
  // The builder holds a pointer to the context, so ctx must still be alive when the manager runs
  // it.
  DialogBuilder<bool> builder = [c](const DialogControl<bool>& control) -> QObject* {
    // Copied because control is only a reference parameter, while the button can be pressed long
    // after this call has returned.
    auto close = control.close;
    // nullopt means closed without an answer; no path here yields true or false. A parent that is
    // not a widget becomes null in the cast.
    return buildPrivacyStatement(*c, [close] { close(std::nullopt); }, qobject_cast<QWidget*>(control.parent));
  };
  return ctx.registry().find<FFI>(QString()).dialogManager().show<bool>(std::move(builder));
}

}  // namespace ui
