#pragma once
// A host system parameter (class, section, key, value) and a list of them;
// the back-end saves each before its first write and restores it afterwards.

#include <QtGlobal>
#include <vector>

struct TPF {
    qint32 iClass = 0;
    qint32 iSection = 0;
    qint32 iKey = 0;
    double dValue = 0.0;
};

using TPF_ARRAY = std::vector<TPF>;
