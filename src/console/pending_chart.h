#pragma once
#include <QChartView>
#include <QString>

class QBarSeries;
class QBarSet;
class QBarCategoryAxis;
class QValueAxis;

namespace replicador::console {

// The bar chart "Cache de Registros Pendentes" (Chart1): one bar per reported title, in the
// order reported; the legend and the value marks are hidden.
class TPendingChart : public QChartView {
  Q_OBJECT
 public:
  explicit TPendingChart(QWidget* parent = nullptr);
  void Limpar();
  void AdicionarBarra(const QString& title, double value);
  int QuantidadeDeBarras() const;
  QString Rotulo(int index) const;
  double Valor(int index) const;

 private:
  QBarSeries* series_;
  QBarSet* set_;
  QBarCategoryAxis* axis_x_;
  QValueAxis* axis_y_;
};

}  // namespace replicador::console
