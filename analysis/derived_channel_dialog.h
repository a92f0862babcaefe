// New Derived Channel: a name, an expression over the recording's channels and a unit, checked on
// every change of the text: the error line tells what is wrong and at which character of the
// expression (or the name), and OK waits until nothing is.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

// The definition NAME=EXPR of a channel named name (quoted where it holds more than letters,
// digits and _, a quote inside it doubled).
QString derivedDefinitionText(const QString& name, const QString& expression);

// What is wrong with a derived channel of that name and expression over channels (the names an
// expression may use; a new channel may not take one), as the error line says it; empty when
// nothing is.
QString derivedDefinitionProblem(const QString& name, const QString& expression, const QStringList& channels);

class DerivedChannelDialog : public QDialog {
    Q_OBJECT
public:
    DerivedChannelDialog(QStringList channels, QWidget* parent = nullptr);

    QLineEdit& nameEdit() const { return *name_; }
    QLineEdit& expressionEdit() const { return *expression_; }
    QLineEdit& unitEdit() const { return *unit_; }
    QLabel& errorLine() const { return *error_; }
    QPushButton& okButton() const { return *ok_; }

    // The fields as a channel's own definition has them (to edit it).
    void fill(const QString& name, const QString& expression, const QString& unit);

    QString name() const;
    QString expression() const;
    QString unit() const;

private:
    void check();

    QStringList channels_;
    QLineEdit* name_;
    QLineEdit* expression_;
    QLineEdit* unit_;
    QLabel* error_;
    QPushButton* ok_;
};
