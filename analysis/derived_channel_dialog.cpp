/*
 * Builds and checks the text NAME=EXPR of a computed channel, and runs the form that collects it.
 * Each edit of the name or expression goes through check(), which hands both texts to
 * derivedDefinitionProblem; the answer fills the error line, and OK is enabled only when it is
 * empty. The dialog makes no channel itself, it only gives the texts back through its getters.
 */
#include "analysis/derived_channel_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "derive/derived_channel.h"
#include "derive/derived_expression.h"

// The name power with a*b gives power=a*b, while 1!ch1 gives "1!ch1"=a*b. An empty name fails the
// pattern too, since + asks for at least one character, and comes out as a pair of quotes.
QString derivedDefinitionText(const QString& name, const QString& expression) {
    static const QRegularExpression bare("^[A-Za-z0-9_]+$");
    // A quote inside a quoted name is written twice.
    const QString head = bare.match(name).hasMatch() ? name : '"' + QString(name).replace('"', "\"\"") + '"';
    return head + '=' + expression;
}

// The first problem found is the only one told, and the parser runs only once name and expression
// are known not to be blank. Only DeriveError becomes text; any other exception reaches the
// caller.
QString derivedDefinitionProblem(const QString& name, const QString& expression, const QStringList& channels) {
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty()) return DerivedChannelDialog::tr("Name: the channel needs a name");
    if (channels.contains(trimmedName))
        return DerivedChannelDialog::tr("Name: a channel named \"%1\" is already there").arg(trimmedName);
    if (expression.trimmed().isEmpty()) return DerivedChannelDialog::tr("Expression: empty");
    // With an empty expression this is just NAME=, whose length is where the expression starts.
    // For power that is 6, so a reported position 6 is told as Position 1, and position 3 as a
    // problem of the name.
    const QString head = derivedDefinitionText(trimmedName, QString());
    try {
        // The expression goes in untrimmed, so positions count leading spaces as the field shows
        // them.
        const DerivedDefinition definition =
            parseDerivedDefinition(derivedDefinitionText(trimmedName, expression).toStdString());
        std::vector<std::string> names;
        names.reserve(std::size_t(channels.size()));
        for (const QString& c : channels) names.push_back(c.toStdString());
        // Built only for the DeriveError its constructor may throw over the channel names; the
        // object itself is not used.
        DerivedChannel bound(definition, names);
        return {};
    } catch (const DeriveError& e) {
        const QString reason = QString::fromStdString(e.reason());
        // Positions in the definition, in characters; those past NAME= are in the expression.
        const int at = int(e.position());
        if (at < head.size()) return DerivedChannelDialog::tr("Name: %1").arg(reason);
        return DerivedChannelDialog::tr("Position %1: %2").arg(at - head.size() + 1).arg(reason);
    }
}

DerivedChannelDialog::DerivedChannelDialog(QStringList channels, QWidget* parent)
    : QDialog(parent), channels_(std::move(channels)) {
    setObjectName("derivedChannelDialog");
    setWindowTitle(tr("New Derived Channel"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(this);
    name_->setObjectName("derivedName");
    name_->setPlaceholderText(tr("power"));
    expression_ = new QLineEdit(this);
    expression_->setObjectName("derivedExpression");
    expression_->setPlaceholderText(tr("\"1!ch1\" * \"1!ch2\""));
    expression_->setToolTip(QString::fromUtf8(derivedExpressionHelp()));
    expression_->setMinimumWidth(360);
    unit_ = new QLineEdit(this);
    unit_->setObjectName("derivedUnit");
    unit_->setPlaceholderText(tr("W"));
    form->addRow(tr("&Name:"), name_);
    form->addRow(tr("&Expression:"), expression_);
    form->addRow(tr("&Unit:"), unit_);
    layout->addLayout(form);
    auto* hint = new QLabel(tr("Channels by name; names with other characters than letters, digits and _ "
                               "between double quotes. Each input holds its last value."),
                            this);
    hint->setWordWrap(true);
    QPalette grey = hint->palette();
    grey.setColor(QPalette::WindowText, QColor(110, 110, 110));
    hint->setPalette(grey);
    layout->addWidget(hint);
    error_ = new QLabel(this);
    error_->setObjectName("derivedError");
    error_->setWordWrap(true);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(180, 0, 0));
    error_->setPalette(red);
    layout->addWidget(error_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(name_, &QLineEdit::textChanged, this, &DerivedChannelDialog::check);
    connect(expression_, &QLineEdit::textChanged, this, &DerivedChannelDialog::check);
    // The fields start empty, so this reports the missing name and disables OK before anything is
    // typed. It uses error_ and ok_, so both must be set by now.
    check();
}

// The channel's own name must be absent from the list given to the constructor, or check() reports
// it as already there.
void DerivedChannelDialog::fill(const QString& name, const QString& expression, const QString& unit) {
    name_->setText(name);
    expression_->setText(expression);
    unit_->setText(unit);
    check();
}

QString DerivedChannelDialog::name() const { return name_->text().trimmed(); }
QString DerivedChannelDialog::expression() const { return expression_->text(); }
QString DerivedChannelDialog::unit() const { return unit_->text().trimmed(); }

void DerivedChannelDialog::check() {
    const QString problem = derivedDefinitionProblem(name_->text(), expression_->text(), channels_);
    error_->setText(problem);
    ok_->setEnabled(problem.isEmpty());
}
