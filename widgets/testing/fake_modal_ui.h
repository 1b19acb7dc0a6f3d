#pragma once
// Answers the modal questions of a test: records every message dialog and
// drives modal windows through a script instead of an event loop.

#include "widgets/modal_ui.h"

#include <QDialog>
#include <QStringList>
#include <functional>

class FakeModalUi : public ui::IModalUi {
public:
    FakeModalUi() : m_scope(*this) {}

    int MessageDlg(const QString& text, ui::TMsgDlgType type, int) override {
        Messages << text;
        Types.push_back(type);
        return MessageAnswer;
    }

    int ExecDialog(QDialog& dialog) override {
        dialog.show();
        if (Script)
            Script(dialog);
        const int result = dialog.isVisible() ? 0 : dialog.result();
        dialog.hide();
        return result;
    }

    QStringList Messages;
    std::vector<ui::TMsgDlgType> Types;
    int MessageAnswer = ui::mrOk;
    // Plays the operator's part while the modal window is open.
    std::function<void(QDialog&)> Script;

private:
    ui::ScopedModalUi m_scope;
};
