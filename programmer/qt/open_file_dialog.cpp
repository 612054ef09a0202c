#include "programmer/qt/open_file_dialog.h"

#include <QFileDialog>
#include <QRegularExpression>

namespace vrdmon::qt {
namespace {

std::optional<QString> ModalOpenFileDialog(QWidget* owner, const QString& qtFilter) {
    // No default extension and no initial file name; only an existing file can be chosen.
    const QString chosen = QFileDialog::getOpenFileName(owner, QString(), QString(), qtFilter);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

OpenFileFunction& CurrentOpenFileDialog() {
    static OpenFileFunction function = ModalOpenFileDialog;
    return function;
}

QString QtPatterns(const QString& classicPatterns) {
    QStringList patterns = classicPatterns.split(u';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
        pattern = pattern.trimmed();
        if (pattern == u"*.*") pattern = QStringLiteral("*");
    }
    return patterns.join(u' ');
}

}  // namespace

std::optional<QString> ChooseFileToOpen(QWidget* owner, const QString& qtFilter) {
    const OpenFileFunction function = CurrentOpenFileDialog();
    return function(owner, qtFilter);
}

OpenFileFunction SetOpenFileFunction(OpenFileFunction function) {
    OpenFileFunction previous = std::move(CurrentOpenFileDialog());
    CurrentOpenFileDialog() = function ? std::move(function) : OpenFileFunction(ModalOpenFileDialog);
    return previous;
}

QString ToQtFileFilter(const QString& classicFilter) {
    static const QRegularExpression trailingPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    const QStringList parts = classicFilter.split(u'|');
    QStringList filters;
    // Pairs of description and patterns; an empty description ends the list ("||").
    for (qsizetype i = 0; i + 1 < parts.size() && !parts[i].isEmpty(); i += 2) {
        QString description = parts[i];
        description.remove(trailingPatterns);
        filters << QStringLiteral("%1 (%2)").arg(description, QtPatterns(parts[i + 1]));
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace vrdmon::qt
