// A style plug-in that records the rights of whatever process loads it: the
// lines of /proc/self/status that name capabilities and user ids, written to
// the file VANTOR_PROBE_OUT names. It then hands out the Fusion style.
#include <QFile>
#include <QStyleFactory>
#include <QStylePlugin>

class ProbeStylePlugin : public QStylePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "probe_style.json")
public:
  QStyle *create(const QString &) override {
    QFile status("/proc/self/status");
    QFile out(qEnvironmentVariable("VANTOR_PROBE_OUT"));
    if (status.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) {
      for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Cap") || line.startsWith("Uid") || line.startsWith("NoNewPrivs"))
          out.write(line + '\n');
    }
    return QStyleFactory::create("Fusion");
  }
};

#include "probe_style.moc"
