#include "cli/pkg/base/io.hpp"

namespace base::io {

const Error ErrEOF = sentinel("EOF");
const Error ErrUnexpectedEOF = sentinel("unexpected EOF");

}  // namespace base::io
