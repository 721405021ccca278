// The About box: product, maker and contact details. Shown without being
// modal, it stays above the main window; closing it only hides it.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutForm(QWidget* owner);

  QLabel* AboutPicture;
  QLabel* AboutOverskrift;
  QLabel* MakerNotice;
  QFrame* Bevel1;
  QLabel* DevelopedBy;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QPushButton* AboutClose;

 public slots:
  void AboutCloseClick();

 protected:
  // Esc and the title bar's close box.
  void reject() override;
};
