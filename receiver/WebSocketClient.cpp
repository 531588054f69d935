#include "WebSocketClient.h"

#include "HostLookup.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvel
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;

namespace
{
// A stream packet is at most 65 596 bytes; anything far larger is not from the relay we speak to.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr int kLookupTimeoutMs = 30000;
// How long `close` waits for our close frame to go out and for the peer's answer before it closes the socket.
constexpr auto kCloseAnswerBound = std::chrono::milliseconds(250);

struct ParsedUrl
{
    bool secure = false;
    std::string host;
    std::string port;
    std::string authority;
    std::string target;
};

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool isValidPort(const std::string& port)
{
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const auto value = std::stoi(port);
    return value >= 1 && value <= 65535;
}

std::optional<ParsedUrl> parseUrl(const juce::String& url)
{
    const auto text = url.toStdString();
    for (const auto c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return std::nullopt;

    ParsedUrl parsed;
    std::string rest;
    if (startsWithIgnoringCase(text, "wss://"))
    {
        parsed.secure = true;
        rest = text.substr(6);
    }
    else if (startsWithIgnoringCase(text, "ws://"))
        rest = text.substr(5);
    else
        return std::nullopt;

    const auto authorityEnd = rest.find_first_of("/?#");
    parsed.authority = rest.substr(0, authorityEnd);
    parsed.target = authorityEnd == std::string::npos ? "/" : rest.substr(authorityEnd);
    parsed.target = parsed.target.substr(0, parsed.target.find('#'));
    if (parsed.target.empty() || parsed.target[0] != '/')
        parsed.target = "/" + parsed.target;
    if (parsed.authority.empty() || parsed.authority.find('@') != std::string::npos)
        return std::nullopt;

    std::string portText;
    if (parsed.authority[0] == '[')
    {
        const auto close = parsed.authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        parsed.host = parsed.authority.substr(1, close - 1);
        const auto after = parsed.authority.substr(close + 1);
        if (!after.empty())
        {
            if (after[0] != ':')
                return std::nullopt;
            portText = after.substr(1);
        }
    }
    else
    {
        const auto colon = parsed.authority.rfind(':');
        parsed.host = parsed.authority.substr(0, colon);
        if (colon != std::string::npos)
            portText = parsed.authority.substr(colon + 1);
    }

    if (parsed.host.empty())
        return std::nullopt;
    if (portText.empty())
        portText = parsed.secure ? "443" : "80";
    if (!isValidPort(portText))
        return std::nullopt;
    parsed.port = portText;
    return parsed;
}

asio::ssl::context makeTlsContext()
{
    // The system's trust store; OpenSSL's default paths honour SSL_CERT_FILE and SSL_CERT_DIR.
    asio::ssl::context context(asio::ssl::context::tls_client);
    boost::system::error_code ignored;
    context.set_default_verify_paths(ignored);
    return context;
}

bool isIpAddress(const std::string& host)
{
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}
} // namespace

/** One link: its own io_context and thread (the serial callback queue) and the owner it reports to. */
struct WebSocketClient::Link : std::enable_shared_from_this<WebSocketClient::Link>
{
    virtual ~Link() = default;

    /** Queues the first step; runs before the link's thread starts. Everything slow (loading the trust store,
        the name lookup) happens on the link's thread. */
    virtual void start() = 0;

    /** On the link's thread: ends whatever the link is doing so that its thread runs out of work. */
    virtual void shutdown() = 0;

    /** Any thread: abandons the name lookup, which runs on the link's thread outside its event loop. */
    void abandonLookup() { lookup.cancel(); }

    void fireOpen()
    {
        const std::lock_guard<std::recursive_mutex> guard(callbackMutex);
        if (owner != nullptr && owner->onOpen)
            owner->onOpen();
    }

    void fireMessage(const uint8_t* bytes, int length)
    {
        const std::lock_guard<std::recursive_mutex> guard(callbackMutex);
        if (owner != nullptr && owner->onMessage)
            owner->onMessage(bytes, length);
    }

    void fireClose(const std::string& reason)
    {
        if (closeReported)
            return;
        closeReported = true;
        const std::lock_guard<std::recursive_mutex> guard(callbackMutex);
        if (owner != nullptr && owner->onClose)
            owner->onClose(juce::String(reason));
    }

    asio::io_context ioc;
    HostLookup lookup;
    // Held by every callback while it runs, so clearing the owner waits for a running callback.
    std::recursive_mutex callbackMutex;
    WebSocketClient* owner = nullptr;
    bool closeReported = false;
    std::thread thread;
};

namespace
{
template <typename NextLayer> class Session final : public WebSocketClient::Link
{
public:
    explicit Session(ParsedUrl parsedUrl) : url(std::move(parsedUrl)) {}

    void start() override
    {
        asio::post(ioc, [self = self()] { self->begin(); });
    }

    void shutdown() override
    {
        if (!opened)
        {
            // Without this, Beast's timer for an opening handshake would keep the link's thread busy for 30 s.
            ws->set_option(
                websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
            beast::get_lowest_layer(*ws).close();
            return;
        }
        // Our close frame goes out and the peer answers it, or the socket is closed when the bound runs out. The
        // bound is ours, not only Beast's close time-out: that one starts once the frame is written, and a
        // peer that stopped reading (while it floods us with pings whose answers fill the socket) never lets
        // the frame out.
        ws->set_option(websocket::stream_base::timeout{kCloseAnswerBound, websocket::stream_base::none(), false});
        closeBound.emplace(ioc, kCloseAnswerBound);
        closeBound->async_wait(
            [self = self()](const boost::system::error_code& ec)
            {
                if (!ec)
                    beast::get_lowest_layer(*self->ws).close();
            });
        ws->async_close(websocket::close_code::normal,
                        [self = self()](const boost::system::error_code&)
                        {
                            self->closeBound->cancel();
                            beast::get_lowest_layer(*self->ws).close();
                        });
    }

private:
    static constexpr bool secure = !std::is_same_v<NextLayer, beast::tcp_stream>;

    std::shared_ptr<Session> self() { return std::static_pointer_cast<Session>(shared_from_this()); }

    void begin()
    {
        if constexpr (secure)
        {
            tlsContext.emplace(makeTlsContext());
            ws.emplace(ioc, *tlsContext);
        }
        else
        {
            ws.emplace(ioc);
        }
        const auto found = lookup.resolve(url.host, kLookupTimeoutMs);
        if (found.addresses.empty())
            return fireClose(found.error);
        std::vector<Tcp::endpoint> endpoints;
        const auto port = static_cast<unsigned short>(std::stoi(url.port));
        for (const auto& address : found.addresses)
            endpoints.emplace_back(asio::ip::make_address(address), port);
        beast::get_lowest_layer(*ws).expires_after(kConnectTimeout);
        beast::get_lowest_layer(*ws).async_connect(
            endpoints, [self = self()](const boost::system::error_code& error, const Tcp::endpoint&)
            { self->onConnected(error); });
    }

    void onConnected(const boost::system::error_code& ec)
    {
        if (ec)
            return fireClose(ec.message());
        if constexpr (secure)
        {
            auto& tls = ws->next_layer();
            if (!isIpAddress(url.host) && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
                return fireClose("TLS server name could not be set");
            tls.set_verify_mode(asio::ssl::verify_peer);
            tls.set_verify_callback(asio::ssl::host_name_verification(url.host));
            tls.async_handshake(asio::ssl::stream_base::client,
                                [self = self()](const boost::system::error_code& error)
                                {
                                    if (error)
                                        return self->fireClose(error.message());
                                    self->upgrade();
                                });
        }
        else
        {
            upgrade();
        }
    }

    void upgrade()
    {
        beast::get_lowest_layer(*ws).expires_never();
        ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        ws->read_message_max(kMaxMessageBytes);
        ws->async_handshake(url.authority, url.target,
                            [self = self()](const boost::system::error_code& ec)
                            {
                                if (ec)
                                    return self->fireClose(ec.message());
                                self->opened = true;
                                self->fireOpen();
                                self->receiveNext();
                            });
    }

    void receiveNext()
    {
        ws->async_read(buffer,
                       [self = self()](const boost::system::error_code& ec, std::size_t) { self->onReceived(ec); });
    }

    void onReceived(const boost::system::error_code& ec)
    {
        if (ec)
            return fireClose(ec.message());
        if (ws->got_binary())
        {
            const auto bytes = buffer.cdata();
            fireMessage(static_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
        }
        buffer.consume(buffer.size());
        receiveNext();
    }

    ParsedUrl url;
    // Made on the link's thread: loading the system's trust store takes a tenth of a second or more.
    std::optional<asio::ssl::context> tlsContext;
    std::optional<websocket::stream<NextLayer>> ws;
    beast::flat_buffer buffer;
    bool opened = false;
    std::optional<asio::steady_timer> closeBound;
};
} // namespace

WebSocketClient::WebSocketClient() = default;

WebSocketClient::~WebSocketClient()
{
    close();
}

bool WebSocketClient::connect(const juce::String& url)
{
    close();
    const auto parsed = parseUrl(url);
    if (!parsed)
        return false;

    std::shared_ptr<Link> link;
    if (parsed->secure)
        link = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(*parsed);
    else
        link = std::make_shared<Session<beast::tcp_stream>>(*parsed);

    link->owner = this;
    link->start();
    link->thread = std::thread([running = link.get()] { running->ioc.run(); });
    holder = std::move(link);
    return true;
}

void WebSocketClient::close()
{
    if (holder == nullptr)
        return;

    {
        const std::lock_guard<std::recursive_mutex> guard(holder->callbackMutex);
        holder->owner = nullptr;
    }

    // The link winds down on its own thread and is waited for, so no thread of ours outlives the client (a
    // plug-in's module may be unloaded right after). A name lookup under way ends at once; the close
    // handshake is bounded.
    // The link is let go only after its thread has been joined below, so the call, which runs on that thread if
    // at all, always finds it.
    holder->abandonLookup();
    asio::post(holder->ioc, [link = holder.get()] { link->shutdown(); });
    holder->thread.join();
    holder.reset();
}
} // namespace quorvel
