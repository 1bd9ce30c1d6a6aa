#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "ui/widgets.h"

namespace sgb {

HtmlViewerWidget::HtmlViewerWidget(QWidget* parent, const QString& address) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  if (address.isEmpty()) return;
  // The page is fetched asynchronously; whatever comes back (or fails) is
  // dropped: nothing reads the viewer's state.
  network_ = new QNetworkAccessManager(this);
  QNetworkRequest request(QUrl::fromUserInput(address));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network_->get(request);
  QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

}  // namespace sgb
