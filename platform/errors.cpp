/*
 * Raises EListError with the out-of-bounds index in its message.
 */
#include "platform/errors.h"

namespace platform {

void RaiseListIndexError(int index) { throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index)); }

} // namespace platform
