#pragma once

// Vertical Japanese text: characters run down a column, columns follow one
// another from right to left, ruby stands to the right of its column. The
// records of one layout call wait until its end and are then mirrored so
// that the first column lands at the field's right edge.

#include "text/Text.h"

namespace Ostrel {

class CTextVertical : public CText {
public:
    using CText::CText;

    // Every corner offset is zero: position-fix rules do not apply.
    void adjustCharacterOffsets() override;
    // As the text object's, then the next character starts a column.
    void clear() override;

protected:
    int layoutRecords(const std::string& appended) override;
    // The pitch before appended text goes down the column.
    int32_t& printPen() override { return penY; }

private:
    class Pass;
};

}  // namespace Ostrel
