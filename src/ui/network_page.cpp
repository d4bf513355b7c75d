/*
 * Builds the settings page for publishing and moves settings between its fields and Publishing.
 * ShowSettings fills the fields, Entered reads them, and bApplyClick passes them on, so edits here
 * take effect only through Apply. Publishing may be null: the fields then stay unfilled, Apply
 * does nothing and no status is shown. The warning about an unencrypted password follows the typed
 * text, not the applied settings.
 */
#include "ui/network_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>

#include "common/messages.h"
#include "net/payload.h"
#include "net/publishing.h"
#include "ui/dialogs.h"
#include "ui/handler_guard.h"

TPublishing* Publishing = nullptr;

namespace {

const char* const kPemFilter = "PEM files (*.pem *.crt *.key)|*.pem;*.crt;*.key";

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Trimmed, so spaces pasted around an address or path don't count. ePassword is read without this,
// since spaces can belong to a password.
std::string S(const QLineEdit* e) {
  return e->text().trimmed().toStdString();
}

}  // namespace

TNetworkPage::TNetworkPage(TDialogs& dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs) {
  setObjectName("TabSheet5");
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget;
  // Field and FileField add to box->layout(), so this layout has to exist before the first of them
  // is called.
  auto* v = new QVBoxLayout(inner);
  v->setContentsMargins(2, 2, 2, 2);
  v->setSpacing(1);
  cbPublish = new QCheckBox("Publish readings", inner);
  cbPublish->setObjectName("cbPublish");
  v->addWidget(cbPublish);
  eBroker = Field("eBroker", "Broker (mqtts://host:port)", inner);
  eStation = Field("eStation", "Station name", inner);
  eUser = Field("eUser", "User name", inner);
  ePassword = Field("ePassword", "Password", inner);
  ePassword->setEchoMode(QLineEdit::Password);
  bCaFile = FileField(eCaFile, "eCaFile", "CA file (empty: the system's)", inner);
  bCertFile = FileField(eCertFile, "eCertFile", "Client certificate", inner);
  bKeyFile = FileField(eKeyFile, "eKeyFile", "Client key", inner);
  cbDiscovery = new QCheckBox("Home Assistant discovery", inner);
  cbDiscovery->setObjectName("cbDiscovery");
  v->addWidget(cbDiscovery);
  eDiscoveryPrefix = Field("eDiscoveryPrefix", "Discovery prefix", inner);
  eDiscoveryPrefix->setPlaceholderText(kDefaultDiscoveryPrefix);
  v->addStretch();
  scroll->setWidget(inner);
  // The warning, Apply and the status stay in sight below the fields, which
  // scroll, so the warning coming and going never moves a field.
  lClear = new QLabel("The password would travel unencrypted: use mqtts://", this);
  lClear->setObjectName("lClear");
  lClear->setWordWrap(true);
  lClear->setStyleSheet("color: #c00000");
  bApply = new QPushButton("Apply", this);
  bApply->setObjectName("bApply");
  lStatus = new QLabel(this);
  lStatus->setObjectName("lStatus");
  lStatus->setWordWrap(true);
  lStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 2);
  outer->setSpacing(2);
  outer->addWidget(scroll, 1);
  outer->addWidget(lClear);
  auto* applyRow = new QHBoxLayout;
  applyRow->setContentsMargins(2, 0, 2, 0);
  applyRow->addWidget(bApply);
  applyRow->addStretch();
  outer->addLayout(applyRow);
  outer->addWidget(lStatus);

  connect(bApply, &QPushButton::clicked, this, Guarded([this] { bApplyClick(); }));
  for (QLineEdit* e : {eBroker, ePassword})
    connect(e, &QLineEdit::textChanged, this, [this] { ShowClearWarning(); });
  connect(bCaFile, &QToolButton::clicked, this,
          Guarded([this] { ChooseFile(eCaFile, "CA certificate"); }));
  connect(bCertFile, &QToolButton::clicked, this,
          Guarded([this] { ChooseFile(eCertFile, "Client certificate"); }));
  connect(bKeyFile, &QToolButton::clicked, this,
          Guarded([this] { ChooseFile(eKeyFile, "Client key"); }));
  if (Publishing != nullptr) ShowSettings(Publishing->Settings());
  // Needed even after ShowSettings: setText emits textChanged only when the text changes, so an
  // empty broker and password would leave lClear in its initial visible state.
  ShowClearWarning();
}

QLineEdit* TNetworkPage::Field(const char* name, const char* label, QWidget* box) {
  auto* l = new QLabel(label, box);
  auto* e = new QLineEdit(box);
  e->setObjectName(name);
  l->setBuddy(e);
  box->layout()->addWidget(l);
  box->layout()->addWidget(e);
  return e;
}

// The line edit comes back through edit and the button as the result, so the constructor can
// connect each button to its own field.
QToolButton* TNetworkPage::FileField(QLineEdit*& edit, const char* name, const char* label,
                                     QWidget* box) {
  auto* l = new QLabel(label, box);
  auto* row = new QWidget(box);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  edit = new QLineEdit(row);
  edit->setObjectName(name);
  auto* b = new QToolButton(row);
  b->setObjectName(QString(name) + "Button");
  b->setText("...");
  b->setToolTip("Choose a file");
  h->addWidget(edit);
  h->addWidget(b);
  l->setBuddy(edit);
  box->layout()->addWidget(l);
  box->layout()->addWidget(row);
  return b;
}

void TNetworkPage::ShowSettings(const TPublishSettings& s) {
  cbPublish->setChecked(s.Enabled);
  eBroker->setText(Q(s.Broker));
  eStation->setText(Q(s.Station));
  // An empty station field shows, as its placeholder, the name that StationOf gives for default
  // settings.
  eStation->setPlaceholderText(Q(StationOf(TPublishSettings{})));
  eUser->setText(Q(s.Username));
  ePassword->setText(Q(s.Password));
  eCaFile->setText(Q(s.CaFile));
  eCertFile->setText(Q(s.CertFile));
  eKeyFile->setText(Q(s.KeyFile));
  cbDiscovery->setChecked(s.Discovery);
  eDiscoveryPrefix->setText(Q(s.DiscoveryPrefix));
}

TPublishSettings TNetworkPage::Entered() const {
  TPublishSettings s;
  s.Enabled = cbPublish->isChecked();
  s.Broker = S(eBroker);
  // Shown as it will be used, once applied.
  s.Station = StationName(S(eStation));
  s.Username = S(eUser);
  s.Password = ePassword->text().toStdString();
  s.CaFile = S(eCaFile);
  s.CertFile = S(eCertFile);
  s.KeyFile = S(eKeyFile);
  s.Discovery = cbDiscovery->isChecked();
  // An empty prefix field leaves the value that TPublishSettings starts with, instead of
  // overwriting it with an empty string.
  if (!S(eDiscoveryPrefix).empty()) s.DiscoveryPrefix = S(eDiscoveryPrefix);
  return s;
}

// Fills in only broker and password, the two fields whose textChanged calls this, and lets
// PasswordInClear judge them while they are being typed.
void TNetworkPage::ShowClearWarning() {
  TPublishSettings s;
  s.Broker = S(eBroker);
  s.Password = ePassword->text().toStdString();
  lClear->setVisible(PasswordInClear(s));
}

void TNetworkPage::ShowStatus(const std::string& counter) {
  // Kept so that bApplyClick can rebuild the status at once with the latest counter text.
  counter_ = counter;
  if (Publishing == nullptr) return;
  const std::string publishing = Publishing->StatusLine();
  const QString line = Q(counter.empty() ? publishing : counter + "\n" + publishing);
  // Setting the same text again would drop a selection the user has made in the label.
  if (lStatus->text() != line) lStatus->setText(line);
}

void TNetworkPage::bApplyClick() {
  if (Publishing == nullptr) return;
  std::string why;
  // When Apply refuses, the fields keep what was typed, so it can be corrected and applied again.
  if (!Publishing->Apply(Entered(), why)) {
    ShowMessage(why);
    return;
  }
  // Read back from Publishing, so the fields show the settings it holds now rather than the raw
  // input.
  ShowSettings(Publishing->Settings());
  ShowStatus(counter_);
}

// The dialog is given the field's current path. Without a choice the field stays as it is, and a
// chosen path counts only after Apply.
void TNetworkPage::ChooseFile(QLineEdit* edit, const char* title) {
  const std::optional<std::string> chosen = dialogs_.OpenFile({title, S(edit), kPemFilter, ""});
  if (chosen) edit->setText(Q(*chosen));
}
