#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/runtime/json/text.hpp"
#include "platform/base/error.hpp"

// Decoding JSON objects into records, field by field, on top of a strict reader:
// - the document is exactly one value: no comments, no byte-order mark, no trailing text;
// - members apply in document order, so of two equal keys the later wins, and a nested object
//   updates only the keys it holds (also when its key repeats);
// - a key matches a field exactly, else by Unicode simple case folding; unknown keys are
//   skipped;
// - numbers beyond the range of a double are valid JSON; invalid UTF-8 and unpaired
//   surrogates in strings become U+FFFD;
// - null leaves a field as it is; a value of the wrong type is an error, reported after the
//   rest of the document has been applied unless a field's own decoder failed first.
namespace json {

enum class Kind { Null, Bool, Number, String, Object, Array };

// The kind of a raw (already checked) JSON value.
Kind kindOf(std::string_view raw);
const char* kindName(Kind kind);

// Collects the first type mismatch while decoding goes on.
class Decoder {
  public:
    // Records "json: cannot unmarshal <kind> into field <path> of type <type>".
    void mismatch(std::string_view raw, const std::string& path, std::string_view typeName);
    const base::Error& saved() const { return saved_; }

  private:
    base::Error saved_;
};

// Decodes one member's raw value into its field. A returned error stops decoding at once.
using FieldDecode =
    std::function<base::Error(Decoder& d, std::string_view raw, const std::string& path)>;

struct Field {
    std::string_view key;
    FieldDecode decode;
};

// The field for `key`: an exact match first, else the first one equal without letter case.
const Field* findField(std::span<const Field> fields, std::string_view key);

// Checks that `text` is one strict JSON document; the reader's error otherwise.
base::Error checkDocument(std::string_view text);
// The one value of a checked document, without the blanks around it.
std::string_view documentValue(std::string_view document);

// Applies the members of a raw object to `fields`; null leaves everything, another kind is a
// mismatch of type `typeName`.
base::Error decodeObject(Decoder& d, std::string_view raw, std::span<const Field> fields,
                         const std::string& path, std::string_view typeName);

// Leaf decoders: null leaves the value, the wrong kind is a mismatch.
base::Error decodeText(Decoder& d, std::string_view raw, std::string& out, const std::string& path);
base::Error decodeBool(Decoder& d, std::string_view raw, bool& out, const std::string& path);
base::Error decodeInt(Decoder& d, std::string_view raw, int64_t& out, const std::string& path);

// Checks `document`, requires an object at the top (null included: it is no object) and
// decodes it into `fields`; `typeName` names the record in messages.
base::Error unmarshal(std::string_view document, std::span<const Field> fields,
                      std::string_view typeName);

}  // namespace json
