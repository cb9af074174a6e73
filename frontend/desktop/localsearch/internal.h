// What the index's files share of extraction's helpers: the same rules for names, texts, mail
// and the deny tables, and the opens beneath a granted folder. Only this package includes it.
#pragma once

#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch {

using extract::baseName;
using extract::collectParticipants;
using extract::fileExtension;
using extract::findAllSubmatch;
using extract::grantedRoot;
using extract::hip2LocalParts;
using extract::isO5DeniedFileNameLower;
using extract::normalizeTextNewlines;
using extract::o5DeniedDirNames;
using extract::o5DeniedNameFragments;
using extract::openBeneath;
using extract::openBeneathByComponents;
using extract::openSpreadsheetRangeWithin;
using extract::ownedFd;
using extract::plausibleAddrSpec;
using extract::readWholeDescriptor;
using extract::splitTextBounded;
using extract::splitUnderRoot;

}  // namespace tessaron::localsearch
