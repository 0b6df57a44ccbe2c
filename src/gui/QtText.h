#pragma once

#include <QString>

#include <string>

namespace parlavox {

// Text is 8-bit text of the system's code page in the core; Qt's strings meet it here.
inline QString ToQt(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQt(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A text whose lines end in "\r\n", as a text box shows it.
inline QString ToQtLines(const std::string& text)
{
    QString lines = ToQt(text);
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lines;
}

} // namespace parlavox
