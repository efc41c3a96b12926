#pragma once
// The program's only window.

#include <QStringList>
#include <QWidget>

extern const char client_version[];

class TForm_chrome : public QWidget {
    Q_OBJECT
public:
    explicit TForm_chrome(const QStringList &arguments, QWidget *parent = nullptr);

private:
    void FormCreate(const QStringList &arguments);
};
