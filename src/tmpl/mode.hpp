#pragma once

namespace tmpl {

// Html: the printed result of every action is HTML-escaped; the template's own text never is.
enum class Mode { Plain, Html };

}  // namespace tmpl
