#include "he3hardware/form_nivora_sim.h"

#include <QPointer>

namespace {

// Not owning: a window left at program end is not freed after the application object.
QPointer<TFormNivoraSim>& FormNivoraSimSlot() {
    static QPointer<TFormNivoraSim> form;
    return form;
}

} // namespace

TFormNivoraSim* FormNivoraSim() { return FormNivoraSimSlot().data(); }

TFormNivoraSim* CreateFormNivoraSim(THe3_NivoraSim& sim, bool bShow) {
    FreeFormNivoraSim();
    auto* form = new TFormNivoraSim();
    FormNivoraSimSlot() = form;
    form->Observe(sim);
    if (bShow)
        form->show();
    return form;
}

void FreeFormNivoraSim() {
    delete FormNivoraSimSlot().data();
    FormNivoraSimSlot() = nullptr;
}
