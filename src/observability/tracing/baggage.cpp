/*
 * Converts between the baggage header text and its members, and stores baggage in a context.
 * Parsing splits the header at commas and each piece at semicolons, then checks keys and values by
 * character class; one bad member rejects the whole header. Member values are held decoded and
 * encoded again on output, while properties stay in their encoded form both ways.
 */
#include "observability/tracing/baggage.h"

#include <utility>

#include "core/strings.h"
#include "observability/tracing/internal/text.h"

namespace orbiq::observability::tracing {

namespace {

const core::ContextKey<Baggage> baggageKey;

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 maps upper-case letters onto lower-case ones, 'A' (0x41) to 'a' (0x61), so
  // one range covers both. Bytes from 0x80 up stay above 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// Printable ASCII except space, '"', ',', ';' and '\'.
bool isBaggageOctet(unsigned char c) {
  return c >= 0x21 && c <= 0x7e && c != '"' && c != ',' && c != ';' && c != '\\';
}

// The check runs on the raw text, so a forbidden character is accepted only in its percent-encoded
// form.
std::optional<std::string> decodeValue(std::string_view text) {
  for (unsigned char c : text) {
    if (!isBaggageOctet(c)) return std::nullopt;
  }
  return PercentDecode(text);
}

// "key = value" with optional white space around "="; the value may be absent for properties.
bool splitKeyValue(std::string_view text, std::string_view& key,
                   std::optional<std::string_view>& value) {
  // Only the first "=" separates, so "a = b=c" gives the key "a" and the value "b=c". Without one,
  // substr takes the whole text as the key.
  size_t equals = text.find('=');
  key = core::TrimSpace(text.substr(0, equals));
  if (equals == std::string_view::npos) {
    value.reset();
  } else {
    value = core::TrimSpace(text.substr(equals + 1));
  }
  return isToken(key);
}

std::optional<BaggageMember> parseMember(std::string_view text) {
  if (text.size() > kMaxBaggageMemberBytes) return std::nullopt;
  std::vector<std::string_view> parts = SplitText(text, ';');
  std::string_view key;
  std::optional<std::string_view> rawValue;
  // A member must have "=", unlike a property, where a bare name is enough.
  if (!splitKeyValue(parts[0], key, rawValue) || !rawValue) return std::nullopt;
  auto value = decodeValue(*rawValue);
  if (!value) return std::nullopt;
  BaggageMember member{std::string(key), std::move(*value), {}};
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view propertyKey;
    std::optional<std::string_view> propertyValue;
    if (!splitKeyValue(parts[i], propertyKey, propertyValue)) return std::nullopt;
    // The decoding only validates here. The raw text is stored, so " p = 1" is kept as "p=1" with
    // its escapes intact.
    if (propertyValue && !decodeValue(*propertyValue)) return std::nullopt;
    member.properties.push_back(propertyValue
                                    ? std::string(propertyKey) + "=" + std::string(*propertyValue)
                                    : std::string(propertyKey));
  }
  return member;
}

void appendEncoded(std::string& out, std::string_view value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (unsigned char c : value) {
    // '%' is a legal octet but must be encoded, or a literal one would read as the start of an
    // escape: "a b%" becomes "a%20b%25".
    if (isBaggageOctet(c) && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0f];
    }
  }
}

}  // namespace

std::optional<Baggage> ParseBaggage(std::string_view header) {
  if (header.size() > kMaxBaggageBytes) return std::nullopt;
  Baggage baggage;
  // A blank header is valid and gives empty baggage, not nullopt.
  if (core::TrimSpace(header).empty()) return baggage;
  std::vector<std::string_view> pieces = SplitText(header, ',');
  // Pieces are counted before repeated keys are folded, so duplicates use up the limit too.
  if (pieces.size() > kMaxBaggageMembers) return std::nullopt;
  for (std::string_view piece : pieces) {
    auto member = parseMember(core::TrimSpace(piece));
    if (!member) return std::nullopt;
    bool replaced = false;
    for (BaggageMember& existing : baggage.members) {
      if (existing.key == member->key) {
        // A repeated key overwrites the earlier member in place and keeps its position:
        // "a=1,b=2,a=3" gives a=3, then b=2.
        existing = *member;
        replaced = true;
      }
    }
    if (!replaced) baggage.members.push_back(std::move(*member));
  }
  return baggage;
}

std::string FormatBaggage(const Baggage& baggage) {
  std::string out;
  for (const BaggageMember& member : baggage.members) {
    if (!out.empty()) out += ',';
    out += member.key;
    out += '=';
    appendEncoded(out, member.value);
    for (const std::string& property : member.properties) {
      out += ';';
      // Properties are still encoded; encoding them again would turn each "%" into "%25".
      out += property;
    }
  }
  return out;
}

core::Context ContextWithBaggage(const core::Context& ctx, Baggage baggage) {
  return core::WithValue(ctx, baggageKey, std::move(baggage));
}

Baggage BaggageFromContext(const core::Context& ctx) {
  const Baggage* baggage = ctx.Value(baggageKey);
  // The caller gets its own copy, so changing it does not alter the context.
  return baggage == nullptr ? Baggage{} : *baggage;
}

}  // namespace orbiq::observability::tracing
