/*
 * Reads a receiver on a serial port. start opens and configures the port, makes a new
 * SerialSession whose demultiplexer (SBS detection on) gets every chunk read, begins a chain of
 * asynchronous reads and writes the start-up text. A failed open, read or write closes the port,
 * drops the session and arms a timer that calls start again 10 s later. The stopped flag, set by
 * stop and the destructor, makes every pending handler return without acting, so nothing reopens
 * after a stop. Each asynchronous handler holds a shared pointer to the server, which keeps it
 * alive until the handler has run.
 */
#include "feeds/input/InputSerial.h"

#include <chrono>

#include <boost/asio/write.hpp>

#include "core/Logger.h"
#include "feeds/ServerManager.h"
#include "feeds/input/InputFeed.h"
#include "feeds/net/SocketOptions.h"

// start sends these bytes without the string's terminating NUL, as sizeof minus one.
const char serialInitCommands[] = "#43-00\r\n#43-02\r\n";

namespace {

// A receiver that was unplugged or failed is looked for again this often.
constexpr std::chrono::seconds kSerialReopenDelay(10);

}  // namespace

void SerialSession::feed(const uint8_t* bytes, std::size_t count) {
    // Once stop has reset the demultiplexer, chunks that still arrive are dropped rather than fed.
    if (demultiplexer) feedChunk(hub, *demultiplexer, bytes, count);
}

void SerialSession::start() {
    // A serial input has no server id: with a null server and withId false, its messages carry
    // none.
    demultiplexer = makeDemultiplexor(hub, name, nullptr, false);
    demultiplexer->setSbsDetection(true);
}

void SerialSession::stop() { demultiplexer.reset(); }

// Forwards to the owning InputSerial, which drops the buffer while the port is closed or the input
// stopped.
void SerialSession::send(const EncodedBufferPtr& buffer) { serial->write(buffer); }

InputSerial::InputSerial(ServerManager* hub, std::string name, std::string device, unsigned speed,
                         int flowControl)
    : BaseInputServer(hub, std::move(name), false, std::string()),
      port(hub->ioService),
      timer(hub->ioService),
      device(std::move(device)),
      speed(speed),
      flowControl(flowControl) {}

InputSerial::~InputSerial() {
    // Set before the close so that any handler still to run returns at once instead of
    // reconnecting.
    stopped = true;
    boost::system::error_code ignored;
    port.close(ignored);
    if (session) session->stop();
}

void InputSerial::start() {
    stopped = false;
    boost::system::error_code error;
    // Opens read-write, non-blocking, not as controlling terminal, in raw mode (8N1, no translation).
    port.open(device, error);
    if (error) {
        Logger::error(name + " error open " + error.message());
        // A failed open does not fail start: it is retried after the delay, and with no session
        // nothing is fed.
        scheduleReconnect();
        return;
    }
    configure();
    // A new session for every opening, so each opening starts with a new demultiplexer.
    session = std::make_shared<SerialSession>(hub, this);
    session->name = name;
    session->start();
    Logger::info(name + " connected");
    startRead();
    write(std::make_shared<const EncodedBuffer>(serialInitCommands, serialInitCommands + sizeof serialInitCommands - 1));
}

void InputSerial::configure() {
    using boost::asio::serial_port_base;
    boost::system::error_code error;
    // Each failed option is logged but not fatal; the port stays open with whatever settings took.
    port.set_option(serial_port_base::baud_rate(speed), error);
    if (error) Logger::error(name + " Can't set_option(baudRate) " + error.message());
    port.set_option(serial_port_base::character_size(8), error);
    if (error) Logger::error(name + " Can't set_option(character_size) " + error.message());
    port.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one), error);
    if (error) Logger::error(name + " Can't set_option(stop_bits) " + error.message());
    port.set_option(serial_port_base::parity(serial_port_base::parity::none), error);
    if (error) Logger::error(name + " Can't set_option(parity) " + error.message());
    // Only 0 (none), 1 (software) and 2 (hardware) index the table below; any other value leaves
    // flow control untouched.
    if (flowControl < 0 || flowControl > 2) {
        Logger::error(name + " Can't set_option(flow_control) invalid flow_control value");
        return;
    }
    static const serial_port_base::flow_control::type flows[] = {serial_port_base::flow_control::none,
                                                                   serial_port_base::flow_control::software,
                                                                   serial_port_base::flow_control::hardware};
    port.set_option(serial_port_base::flow_control(flows[flowControl]), error);
    if (error) Logger::error(name + " Can't set_option(flow_control) " + error.message());
}

void InputSerial::stop() {
    // A second stop does nothing.
    if (stopped) return;
    stopped = true;
    closePort();
    boost::system::error_code ignored;
    // Cancels a pending reopen; its handler sees stopped and returns.
    timer.cancel(ignored);
    if (session) {
        session->stop();
        session.reset();
    }
}

void InputSerial::write(const EncodedBufferPtr& buffer) {
    // A write while the port is closed or stopped is dropped, not queued.
    if (stopped || !port.is_open() || !buffer) return;
    auto self = std::static_pointer_cast<InputSerial>(shared_from_this());
    boost::asio::async_write(port, boost::asio::buffer(*buffer),
                             [self, buffer](const boost::system::error_code& error, std::size_t) {
                                 self->handleWrite(error);
                             });
}

void InputSerial::startRead() {
    auto self = std::static_pointer_cast<InputSerial>(shared_from_this());
    port.async_read_some(boost::asio::buffer(readBuffer),
                         [self](const boost::system::error_code& error, std::size_t count) {
                             self->handleRead(error, count);
                         });
}

void InputSerial::handleRead(const boost::system::error_code& error, std::size_t count) {
    // An aborted read comes from the port being closed by stop or by another failure path, which
    // has already dealt with it.
    if (stopped || (error && isAborted(error))) return;
    if (error) {
        Logger::info(name + " disconnected");
        closePort();
        scheduleReconnect();
        return;
    }
    if (session) session->feed(readBuffer.data(), count);
    // The next read starts only after this chunk is fed, so one read is outstanding and chunks are
    // fed in order.
    startRead();
}

void InputSerial::handleWrite(const boost::system::error_code& error) {
    // A port already closed means the read side has already scheduled the reopen, so a failure
    // does not schedule it twice.
    if (stopped || !error || isAborted(error) || !port.is_open()) return;
    Logger::error(name + " write error " + error.message());
    closePort();
    scheduleReconnect();
}

void InputSerial::scheduleReconnect() {
    Logger::info(name + " Reconnect in " + std::to_string(kSerialReopenDelay.count()) + " seconds");
    // The session goes at once, so nothing more reaches its demultiplexer; start makes a new one.
    if (session) {
        session->stop();
        session.reset();
    }
    auto self = std::static_pointer_cast<InputSerial>(shared_from_this());
    // Setting a new expiry cancels any earlier wait, whose handler then sees an aborted error and
    // returns.
    timer.expires_after(kSerialReopenDelay);
    timer.async_wait([self](const boost::system::error_code& error) { self->onReconnectTimer(error); });
}

void InputSerial::onReconnectTimer(const boost::system::error_code& error) {
    if (stopped || isAborted(error)) return;
    if (error) {
        Logger::error(name + " reconnect timer " + error.message());
        // A timer error other than an abort waits a further delay rather than opening at once.
        scheduleReconnect();
        return;
    }
    start();
}

void InputSerial::closePort() {
    // Only an open port is closed, so a second close logs no error.
    if (!port.is_open()) return;
    boost::system::error_code error;
    port.close(error);
    if (error) Logger::error(name + " close " + error.message());
}
