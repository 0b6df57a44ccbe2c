/*
 * Plays a router's HTTP and SOAP side over loopback. One thread runs Serve, which polls the
 * listening socket, a wake pipe and the open connections; Read gathers a request and hands it to
 * SendOverride, then to Answer and Control if no override is set. The test's settings, the call
 * log and the mapping table are shared under m_lock, and m_changed is notified when a request is
 * logged or changes the table. Most settings are simply read when a request is answered, but
 * stopping and dropping held connections also need Wake, because poll has no time limit.
 */
#include "portmap/FakeIgd.h"
#include "portmap/WaitUntil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <strings.h>

namespace parlavox::test {

namespace {

// Limit on the input gathered for one connection; Read closes the connection once it holds more
// than these 65536 bytes.
constexpr std::size_t kMaxRequest = 64 * 1024;
constexpr const char* kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

// The WANIPConnection service sits three devices deep. Its controlURL must stay equal to the path
// Answer accepts, and its serviceType equal to kService. The URLs are relative, so they hold for
// whatever port the system picked.
const char* const kDescription =
    "<?xml version=\"1.0\"?>\r\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion>"
    "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
    "<friendlyName>Test router</friendlyName>"
    "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
    "<serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
    "<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>"
    "<SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>"
    "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
    "<serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
    "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
    "<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
    "</device></deviceList></device></deviceList></device></root>\r\n";

// Content-Length is counted from the body, and "Connection: close" matches Read, which ends the
// connection after one answer.
std::string HttpResponse(const char* status, const std::string& body)
{
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n" +
           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Envelope(const std::string& inner)
{
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           inner + "</s:Body></s:Envelope>\r\n";
}

std::string ActionResponse(const std::string& action, const std::string& values = "")
{
    return HttpResponse("200 OK", Envelope("<u:" + action + "Response xmlns:u=\"" + kService + "\">" +
                                           values + "</u:" + action + "Response>"));
}

// SOAP over HTTP sends faults with status 500, so the client finds the actual UPnP error code only
// in the body.
std::string Fault(int code, const std::string& description)
{
    return HttpResponse(
        "500 Internal Server Error",
        Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                 "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                 std::to_string(code) + "</errorCode><errorDescription>" + description +
                 "</errorDescription></UPnPError></detail></s:Fault>"));
}

// The text of the first <name>...</name> in `xml`; empty when there is none.
std::string Element(const std::string& xml, const std::string& name)
{
    // Matches the bare tag only: an element written with a prefix or attributes is not found.
    // Entities in the text are not decoded.
    const std::string open = "<" + name + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string::npos)
        return {};
    const std::size_t end = xml.find("</" + name + ">", start);
    if (end == std::string::npos)
        return {};
    // For "<a>TCP</a>" start is 0, open.size() is 3 and end is 6, which gives the 3 characters
    // from offset 3.
    return xml.substr(start + open.size(), end - start - open.size());
}

// The value of header `name` (any letter case) in the request head; empty when absent.
std::string Header(const std::string& head, const std::string& name)
{
    // Starts at the first line break, so the request line itself is never taken for a header.
    std::size_t line = head.find("\r\n");
    while (line != std::string::npos) {
        line += 2;
        const std::size_t end = head.find("\r\n", line);
        // The head comes without its closing blank line, so the last header has no line break
        // after it and runs to the end of the string.
        const std::string text = head.substr(line, end == std::string::npos ? std::string::npos : end - line);
        // The colon must follow the name directly, so a longer header that begins with the same
        // letters does not match. The size test keeps that index in range.
        if (text.size() > name.size() && text[name.size()] == ':' &&
            strncasecmp(text.c_str(), name.c_str(), name.size()) == 0) {
            std::size_t value = name.size() + 1;
            while (value < text.size() && text[value] == ' ')
                ++value;
            return text.substr(value);
        }
        line = end;
    }
    return {};
}

} // namespace

CFakeIgd::CFakeIgd()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left 0, so bind picks a free one and getsockname reads it back. The pipe is
    // non-blocking because Serve reads it until it is empty and would otherwise hang there.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::abort();
    }
    // Set before the thread starts and not changed later, which lets DescriptionUrl read it
    // without the lock.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

CFakeIgd::~CFakeIgd()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    // The flag is set before the byte is written, so Serve finds it when it wakes.
    Wake();
    // Must come before the closes below, as Serve still uses these descriptors. Serve closes the
    // client connections itself on its way out.
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string CFakeIgd::DescriptionUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/rootDesc.xml";
}

void CFakeIgd::SetExternalAddress(const std::string& address)
{
    std::lock_guard lock(m_lock);
    m_externalAddress = address;
}

void CFakeIgd::RefuseWith(const std::string& protocol, int code, const std::string& description)
{
    std::lock_guard lock(m_lock);
    m_refusals[protocol] = {code, description};
}

void CFakeIgd::RefuseDeletesWith(int code, const std::string& description)
{
    std::lock_guard lock(m_lock);
    // Code 0 stands for no refusal, which is what Control tests.
    m_deleteRefusal = {code, description};
}

void CFakeIgd::ForgetMappings()
{
    std::lock_guard lock(m_lock);
    // Only the table is emptied; the call log stays. Deleting a forgotten mapping then gives error
    // 714.
    m_mappings.clear();
}

void CFakeIgd::RequirePermanentLeases()
{
    std::lock_guard lock(m_lock);
    m_permanentOnly = true;
}

void CFakeIgd::SetSilent(bool silent)
{
    std::lock_guard lock(m_lock);
    // Ending the silence does not answer connections already held; they stay open until they are
    // dropped or the client closes them.
    m_silent = silent;
}

void CFakeIgd::DropHeldConnections()
{
    {
        std::lock_guard lock(m_lock);
        // Only a request to the serving thread, which alone touches the connections. They may
        // still be open when this call returns.
        m_dropHeld = true;
    }
    Wake();
}

void CFakeIgd::AnswerDescriptionWith(std::string response, std::size_t filler)
{
    std::lock_guard lock(m_lock);
    // An empty response means no override, so filler alone is never sent, and passing an empty
    // string brings the normal answer back.
    m_descriptionOverride = {std::move(response), filler};
}

void CFakeIgd::AnswerControlWith(std::string response, std::size_t filler)
{
    std::lock_guard lock(m_lock);
    m_controlOverride = {std::move(response), filler};
}

std::size_t CFakeIgd::OverrideBytesSent() const
{
    std::lock_guard lock(m_lock);
    return m_overrideBytesSent;
}

bool CFakeIgd::SendOverride(int fd, const std::string& head)
{
    Override answer;
    {
        std::lock_guard lock(m_lock);
        // Chosen by method alone: any GET gets the description's override, whatever its path, and
        // everything else the control one. It is copied so that the lock is free during the
        // sending, which may take long.
        answer = head.rfind("GET ", 0) == 0 ? m_descriptionOverride : m_controlOverride;
        if (answer.response.empty())
            return false;
        // Logged under this name instead of the action's, and before the first byte goes out, so a
        // test can wait for it while the answer is still being sent.
        m_calls.push_back("override");
        m_changed.notify_all();
    }
    const std::string filler(64 * 1024, 'x');
    std::size_t sent = 0;
    std::size_t fillerLeft = answer.filler;
    std::string_view pending = answer.response;
    for (;;) {
        if (pending.empty()) {
            if (fillerLeft == 0)
                break;
            // The filler goes out in blocks of at most 65536 bytes, so a huge one needs little
            // memory: 100000 bytes are sent as 65536 and then 34464.
            pending = std::string_view(filler).substr(0, std::min(fillerLeft, filler.size()));
            fillerLeft -= pending.size();
        }
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program. A send may take only part of the data; the rest stays in pending.
        const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the other side stopped reading
        sent += static_cast<std::size_t>(n);
        pending.remove_prefix(static_cast<std::size_t>(n));
    }
    std::lock_guard lock(m_lock);
    // Added once the sending has ended, so the count does not move while an answer is under way.
    // An answer cut short still returns true, as the request was dealt with.
    m_overrideBytesSent += sent;
    return true;
}

std::map<CFakeIgd::MappingKey, CFakeIgd::Mapping> CFakeIgd::Mappings() const
{
    std::lock_guard lock(m_lock);
    return m_mappings;
}

std::vector<std::string> CFakeIgd::Calls() const
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

int CFakeIgd::CountCalls(const std::string& call) const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
}

bool CFakeIgd::WaitFor(const std::function<bool(const CFakeIgd&)>& done)
{
    return WaitUntil(m_lock, m_changed, [&] { return done(*this); });
}

void CFakeIgd::Wake()
{
    const char byte = 0;
    // The byte's value does not matter. If the pipe is full the write fails harmlessly, because
    // the bytes already in it wake poll.
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
}

void CFakeIgd::Serve()
{
    std::vector<Connection> connections;
    for (;;) {
        {
            // The flags are read before each poll. One set just after this block has its byte in
            // the pipe, so poll returns at once and the next round sees it.
            std::lock_guard lock(m_lock);
            if (m_stop)
                break;
            if (m_dropHeld) {
                m_dropHeld = false;
                for (Connection& connection : connections) {
                    if (connection.held) {
                        ::close(connection.fd);
                        connection.fd = -1;
                    }
                }
                std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
            }
        }
        // Slots 0 and 1 are fixed, so connections[i] is always at fds[i + 2]. The list is rebuilt
        // each round because connections come and go.
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (const Connection& connection : connections)
            fds.push_back({connection.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[1].revents != 0) {
            char drain[64];
            // Empties the pipe, so several wakes in a row cost one round. Left unread, the bytes
            // would make every later poll return at once.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                connections.push_back({fd, {}, false});
        }
        // Bounded by fds, not by connections: one accepted just above has no slot yet and waits
        // for the next round.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            Connection& connection = connections[i - 2];
            // Any event counts, hang-ups and errors too; recv in Read then reports them and the
            // connection is closed.
            if (fds[i].revents != 0 && !Read(connection)) {
                ::close(connection.fd);
                // Only marked here and erased after the loop, since erasing now would shift the
                // connections against their slots in fds.
                connection.fd = -1;
            }
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
    for (const Connection& connection : connections)
        ::close(connection.fd);
}

// Takes one recv per call, so a request may need several rounds; its parts collect in
// connection.input until head and body are complete.
bool CFakeIgd::Read(Connection& connection)
{
    char buffer[4096];
    const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got <= 0)
        return false;
    // A held connection is still read, because unread input would keep poll returning at once and
    // the client's close would go unnoticed.
    if (connection.held)
        return true; // read and ignored
    connection.input.append(buffer, static_cast<std::size_t>(got));
    if (connection.input.size() > kMaxRequest)
        return false;
    const std::size_t headEnd = connection.input.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return true;
    const std::string head = connection.input.substr(0, headEnd);
    // Without the header this is strtoul of an empty string, 0, so a GET is complete at the end of
    // its head.
    const std::size_t bodyLength = std::strtoul(Header(head, "Content-Length").c_str(), nullptr, 10);
    // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes with a body of 50 is complete at
    // 154.
    if (connection.input.size() < headEnd + 4 + bodyLength)
        return true;
    // Comes before Answer, so an overridden call never reaches Control and leaves the mappings
    // alone.
    if (SendOverride(connection.fd, head))
        return false;
    const std::string response = Answer(head, connection.input.substr(headEnd + 4, bodyLength));
    if (response.empty()) {
        connection.held = true;
        return true;
    }
    std::size_t sent = 0;
    while (sent < response.size()) {
        const ssize_t n = ::send(connection.fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    return false; // Connection: close
}

std::string CFakeIgd::Answer(const std::string& head, const std::string& body)
{
    // The space after the path makes it match whole, not as the start of a longer one.
    if (head.rfind("GET /rootDesc.xml ", 0) == 0)
        return HttpResponse("200 OK", kDescription);
    if (head.rfind("POST /ctl/IPConn ", 0) != 0)
        return "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    const std::string soapAction = Header(head, "SOAPAction");
    const std::size_t hash = soapAction.find('#');
    // The header reads like "urn:...:WANIPConnection:1#AddPortMapping" in quotes: the part after
    // '#' is kept and the closing quote cut off. Without a '#' the action is empty and Control
    // answers 401.
    std::string action = hash == std::string::npos ? std::string() : soapAction.substr(hash + 1);
    if (!action.empty() && action.back() == '"')
        action.pop_back();
    return Control(action, body);
}

std::string CFakeIgd::Control(const std::string& action, const std::string& body)
{
    // Held for the whole call, so a test sees the log entry and the table change together.
    std::lock_guard lock(m_lock);
    const std::string protocol = Element(body, "NewProtocol");
    const auto port =
        static_cast<uint16_t>(std::strtoul(Element(body, "NewExternalPort").c_str(), nullptr, 10));
    std::string call = action;
    if (action == "AddPortMapping")
        call += " " + protocol + " " + std::to_string(port) + " lease " + Element(body, "NewLeaseDuration");
    else if (action == "DeletePortMapping")
        call += " " + protocol + " " + std::to_string(port);
    // Logged before silence and refusals are looked at, so calls that are refused or get no answer
    // count too.
    m_calls.push_back(call);
    m_changed.notify_all();
    if (m_silent)
        return {};

    if (action == "GetExternalIPAddress")
        return ActionResponse(action,
                              "<NewExternalIPAddress>" + m_externalAddress + "</NewExternalIPAddress>");
    if (action == "AddPortMapping") {
        if (const auto refusal = m_refusals.find(protocol); refusal != m_refusals.end())
            return Fault(refusal->second.first, refusal->second.second);
        // Compares the text, so a request without a lease element is refused as well.
        if (m_permanentOnly && Element(body, "NewLeaseDuration") != "0")
            return Fault(725, "OnlyPermanentLeasesSupported");
        // Adding the same protocol and port again overwrites the entry, so a renewal succeeds and
        // takes the new lease.
        Mapping& mapping = m_mappings[{protocol, port}];
        mapping.client = Element(body, "NewInternalClient");
        mapping.internalPort =
            static_cast<uint16_t>(std::strtoul(Element(body, "NewInternalPort").c_str(), nullptr, 10));
        mapping.description = Element(body, "NewPortMappingDescription");
        mapping.lease =
            static_cast<uint32_t>(std::strtoul(Element(body, "NewLeaseDuration").c_str(), nullptr, 10));
        m_changed.notify_all();
        return ActionResponse(action);
    }
    if (action == "DeletePortMapping") {
        // Tested before the erase, so a refused delete leaves the mapping in the table.
        if (m_deleteRefusal.first != 0)
            return Fault(m_deleteRefusal.first, m_deleteRefusal.second);
        if (m_mappings.erase({protocol, port}) == 0)
            return Fault(714, "NoSuchEntryInArray");
        m_changed.notify_all();
        return ActionResponse(action);
    }
    return Fault(401, "Invalid Action");
}

} // namespace parlavox::test
