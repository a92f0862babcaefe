#include "table/dataset_model.h"

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}
DataSetModel::~DataSetModel() = default;
int DataSetModel::rowCount(const QModelIndex&) const { return 0; }
int DataSetModel::columnCount(const QModelIndex&) const { return 1; }
QVariant DataSetModel::data(const QModelIndex&, int) const { return {}; }
QVariant DataSetModel::headerData(int, Qt::Orientation, int) const { return {}; }
