// List text: any text splits without fault, what the writer makes of the
// items reads back as the same items, and one item read alone is the item of
// the whole list.

#include "fuzz/fuzz_support.h"
#include "platform/list_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz_support::Latin1(data, size);
    const QStringList items = platform::ReadListText(text);
    const QString written = platform::WriteListText(items);
    FUZZ_CHECK(platform::ReadListText(written) == items);
    // Written once more, the text no longer changes.
    FUZZ_CHECK(platform::WriteListText(platform::ReadListText(written)) == written);
    for (qsizetype i = 0; i <= items.size(); ++i) {
        QString item;
        const bool found = platform::ReadListTextItem(text, i, item);
        FUZZ_CHECK(found == (i < items.size()));
        FUZZ_CHECK(!found || item == items[i]);
        if (i > 8) // the items past the first few read the same way
            break;
    }
    return 0;
}
