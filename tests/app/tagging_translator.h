// A translator that marks every text with its translation context, so tests can see which context
// a form asks for. Installed for the lifetime of the object.
#pragma once

#include <QCoreApplication>
#include <QTranslator>

class TaggingTranslator : public QTranslator {
public:
    TaggingTranslator() { QCoreApplication::installTranslator(this); }
    ~TaggingTranslator() override { QCoreApplication::removeTranslator(this); }

    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override {
        return QStringLiteral("[%1] %2").arg(QString::fromUtf8(context), QString::fromUtf8(sourceText));
    }
};
