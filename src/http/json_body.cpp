#include "http/json_body.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "http/json_schema.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "twfc/fctrace.h"

namespace http {

namespace {

// Offset of the first '[' or '{' that opens a level deeper than maxDepth,
// outside strings; length when there is none.
size_t FindTooDeepBracket(const char* text, size_t length, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return length;
}

std::string UriFragment(const JSONSchemaDocument::PointerType& pointer) {
  rapidjson::StringBuffer buffer;
  pointer.StringifyUriFragment(buffer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

const char* NonNull(const char* text) { return text ? text : ""; }

}  // namespace

bool ParseJSON(JSONDocument& document, const void* data, size_t length) {
  const char* text = static_cast<const char*>(data);
  static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
  for (unsigned char markByte : kMark) {
    if (length > 0 && static_cast<unsigned char>(*text) == markByte) {
      ++text;
      --length;
    }
  }
  // A prefix that stops inside an open bracket never parses, so a body that is
  // too deep fails the same way a malformed one does, without deep recursion.
  const size_t parseLength = FindTooDeepBracket(text, length, kMaxJSONNestingDepth);
  // JSON text is UTF-8. Checking it here also keeps a malformed member name
  // out of the error message: the library's pointer text reads past a name
  // that ends inside a multi-byte sequence.
  document.Parse<rapidjson::kParseValidateEncodingFlag>(text, parseLength);
  return !document.HasParseError();
}

bool ParseJSONRequestBody(JSONDocument& document, const RequestContext& context) {
  if (!context.HasWholeBody()) {
    // GetData holds only the current block: reading GetDataSize bytes there
    // would run past it.
    document.Parse("", 0);
    return false;
  }
  return ParseJSON(document, context.GetData(), context.GetDataSize());
}

bool ParseJSONResponseBody(JSONDocument& document, const ResponseContext& response) {
  if (response.GetData() == nullptr) return ParseJSON(document, "", 0);
  return ParseJSON(document, response.GetData(), response.GetDataSize());
}

namespace {

// The compact text of a value in a buffer of the calling thread, kept with
// its capacity (and the writer's nesting stack) for the next answer. Valid
// until the thread's next call.
const rapidjson::StringBuffer& CompactText(const JSONValue& value) {
  thread_local rapidjson::StringBuffer buffer;
  thread_local rapidjson::Writer<rapidjson::StringBuffer> writer;
  buffer.Clear();
  writer.Reset(buffer);
  value.Accept(writer);
  return buffer;
}

}  // namespace

std::string JSONToCompactString(const JSONValue& value) {
  const rapidjson::StringBuffer& text = CompactText(value);
  return std::string(text.GetString(), text.GetSize());
}

void WriteJSONResponse(const JSONValue& document, ResponseWriter& writer) {
  static const std::string kContentType = "Content-Type";
  static const std::string kJSON = "application/json";
  writer.WriteHeader(kContentType, kJSON);
  const rapidjson::StringBuffer& text = CompactText(document);
  writer.WriteData(text.GetString(), static_cast<long>(text.GetSize()));
}

bool WriteJSONError(ResponseStatus status, ResponseWriter& writer, const std::string& message) {
  writer.WriteStatus(status);
  JSONDocument body(rapidjson::kObjectType);
  body.AddMember("ok", false, body.GetAllocator());
  body.AddMember("message",
                 JSONValue(message.c_str(), static_cast<rapidjson::SizeType>(message.size()), body.GetAllocator()),
                 body.GetAllocator());
  WriteJSONResponse(body, writer);
  return true;
}

bool ParseAndValidateJSON(void* data, RequestContext& context, ResponseWriter& writer) {
  const JSONRouteHandler& route = *static_cast<const JSONRouteHandler*>(data);
  JSONDocument document;
  const RequestMethod method = context.GetMethod();
  if (method == DELETE && context.GetDataSize() > 0) {
    // A DELETE body is optional information; the handler sees whatever parsed.
    ParseJSONRequestBody(document, context);
  }
  if (method != POST && method != PUT) return route.m_function(route.m_object, context, writer, document);

  if (context.GetDataSize() > 0 && !ParseJSONRequestBody(document, context)) {
    return WriteJSONError(BAD_REQUEST, writer, "Expected JSON format");
  }
  const char* schemaName = method == POST ? route.m_postSchema : route.m_putSchema;
  if (schemaName == nullptr || schemaName[0] == '\0') {
    return route.m_function(route.m_object, context, writer, document);
  }
  JSONSchemaDocument* schema = context.ResolveSchema(schemaName);
  if (schema == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, "General", "Failed to resolve schema: " << schemaName);
    return WriteJSONError(INTERNAL_SERVER_ERROR, writer, "Failed to resolve schema");
  }
  rapidjson::GenericSchemaValidator<JSONSchemaDocument> validator(*schema);
  if (document.Accept(validator)) return route.m_function(route.m_object, context, writer, document);

  std::string message = "Invalid schema: " + UriFragment(validator.GetInvalidSchemaPointer()) + "\n" +
                        "Invalid keyword: " + NonNull(validator.GetInvalidSchemaKeyword()) + "\n" +
                        "Invalid document: " + UriFragment(validator.GetInvalidDocumentPointer()) + "\n";
  // Bodies can carry credentials: the log names the body by its size only.
  FC_TRACE(FC_TRACE_LIFE, "General", message);
  FC_TRACE(FC_TRACE_LIFE, "General", "Request: " << context.GetDataSize() << " bytes");
  return WriteJSONError(BAD_REQUEST, writer, message);
}

void JSONResponseHandler::HandleResponse(ResponseContext& response) {
  if (!CheckResponse(response)) {
    HandleJSONFailure(response);
    return;
  }
  JSONDocument document;
  if (!ParseJSONResponseBody(document, response)) {
    FC_TRACE(FC_TRACE_ERROR, "General",
             "http::JSONResponseHandler::HandleResponse - body of "
                 << response.GetDataSize()
                 << " bytes is not JSON: " << rapidjson::GetParseError_En(document.GetParseError()) << " (error "
                 << document.GetParseError() << ") at offset " << document.GetErrorOffset());
    HandleJSONFailure(response);
    return;
  }
  HandleJSONResponse(document, response);
}

}  // namespace http
