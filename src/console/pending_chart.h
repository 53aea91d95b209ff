#pragma once
#include <QChartView>
#include <QString>
#include <QStringList>
#include <optional>

class QBarSeries;
class QBarSet;
class QBarCategoryAxis;
class QValueAxis;

namespace replicador::console {

// The bar chart "Cache de Registros Pendentes" (Chart1): one bar per reported title, in the
// order reported; the legend and the value marks are hidden. The scale has whole-number ticks
// only, since the bars count changes.
class TPendingChart : public QChartView {
  Q_OBJECT
 public:
  explicit TPendingChart(QWidget* parent = nullptr);
  void Limpar();
  void AdicionarBarra(const QString& title, double value);
  int QuantidadeDeBarras() const;
  QString Rotulo(int index) const;
  double Valor(int index) const;
  // Changes with every Limpar: a count asked for before it belongs to another collection.
  int Geracao() const { return geracao_; }
  // The bars as a finished cycle left them: the replicator's cache as counted now (when
  // counted), and each sender less what the collection took from it, at most limite (0: the
  // collection may not have run), apart from the senders in nao_coletados (upper case).
  void AposCiclo(std::optional<qint64> cache, int limite, const QStringList& nao_coletados);
  // The distance between two ticks of the scale, and its top.
  double Passo() const;
  double Topo() const;

 private:
  void AjustarEscala();

  QBarSeries* series_;
  QBarSet* set_;
  QBarCategoryAxis* axis_x_;
  QValueAxis* axis_y_;
  int geracao_ = 0;
};

}  // namespace replicador::console
