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
using extract::GrantedRoot;
using extract::isNeverIndexedFileNameLower;
using extract::neverIndexedDirNames;
using extract::neverIndexedNameFragments;
using extract::normalizeTextNewlines;
using extract::openBeneath;
using extract::openBeneathByComponents;
using extract::openSpreadsheetRangeWithin;
using extract::OwnedFd;
using extract::plausibleAddrSpec;
using extract::readWholeDescriptor;
using extract::sensitiveLocalParts;
using extract::splitTextBounded;
using extract::splitUnderRoot;

}  // namespace tessaron::localsearch
