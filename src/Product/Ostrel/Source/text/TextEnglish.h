#pragma once

// Latin-script text: lines break between words (a word too wide for the
// field is cut where it stops fitting), "SMALL" draws characters with the
// ruby font raised by the ruby offset, ruby readings are not shown and the
// line-break tables are not used. Everything else is the text object's.

#include "text/Text.h"

namespace Ostrel {

class CTextEnglish : public CText {
public:
    using CText::CText;

    // Zeroes every record's corner offsets, then raises small characters by
    // the ruby offset; position-fix rules do not apply.
    void adjustCharacterOffsets() override;

protected:
    int layoutRecords(const std::string& appended) override;

private:
    class Pass;
};

}  // namespace Ostrel
