/*
 * Defines the two shared end-of-stream errors as immortal sentinel objects.
 */
#include "cli/pkg/base/io.hpp"

namespace base::io {

const Error& ErrEOF = immortal(sentinel("EOF"));
const Error& ErrUnexpectedEOF = immortal(sentinel("unexpected EOF"));

}  // namespace base::io
