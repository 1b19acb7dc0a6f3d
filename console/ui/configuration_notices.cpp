/*
 * Shows a configuration notice by its kind: a missing installation ends the program, an invalid
 * set-up string is a plain message, and a missing or refused file is a warning box.
 */
#include "console/ui/configuration_notices.h"

#include "widgets/modal_ui.h"
#include "widgets/termination.h"

void ShowHe3ConfigurationNotice(const THe3ConfigurationNotice& notice) {
    switch (notice.Kind) {
    case THe3ConfigurationNotice::InstallationMissing: ui::TerminateWithMessage(notice.Text); break;
    case THe3ConfigurationNotice::InvalidSetUpString: ui::ShowMessage(notice.Text); break;
    case THe3ConfigurationNotice::FileMissing:
    case THe3ConfigurationNotice::FileRefused: ui::ModalUi().MessageDlg(notice.Text, ui::mtWarning, ui::mbOK); break;
    }
}
