// A proxy factory for interface tests: requests to 127.0.0.1 go direct,
// anything else (the built-in configuration's news and statistics) goes to a
// proxy that is not there, so no request or name lookup leaves the machine.
#pragma once

#include <QNetworkProxyFactory>

namespace zv::test {

class LoopbackOnly : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        if (query.peerHostName() == QLatin1String("127.0.0.1")) {
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9)};
    }
};

}  // namespace zv::test
