/*
 * Runs a private PulseAudio daemon and starts the pactl, parec and ffmpeg clients that talk to it.
 * Start writes the configuration, launches the daemon, polls it with pactl until it answers, then
 * keeps a listener on the monitor until the sink's latency is low. Clients find the server through
 * ClientEnv, so the socket path there has to stay the one WriteConfig puts into the daemon's
 * script. Recording and playing only launch ffmpeg, so they need a daemon that is already up.
 */
#include "support/PulseAudio.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string Number(double value)
{
    std::ostringstream text;
    // The global locale could write 0.5 as "0,5" or group the digits of 1000, and ffmpeg would
    // misread either in an option or an expression.
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

// At most the last `bytes` bytes. A file that cannot be opened gives the empty text, so an error
// message can be put together whichever logs exist.
std::string FileTail(const std::string& path, size_t bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

} // namespace

TPulseAudio::TPulseAudio() = default;

TPulseAudio::~TPulseAudio()
{
    // Ends the children while all members still exist; dir_, declared before them, is destroyed
    // after both.
    Stop();
}

bool TPulseAudio::WriteConfig()
{
    for (const char* folder : {"run", "state", "home"}) {
        std::error_code ec;
        std::filesystem::create_directories(dir_.File(folder), ec);
        // create_directories leaves the mode to the umask, while a runtime folder is meant to be
        // open to its owner alone.
        chmod(dir_.File(folder).c_str(), 0700);
    }
    // No module that remembers or restores anything: every run starts at full
    // volume on the one null sink, at the rate and format the engine plays.
    std::ofstream script(dir_.File("default.pa"), std::ios::binary);
    // The daemon runs these lines in order, so the sink is loaded before it and its monitor are
    // made the defaults. The description contains spaces, hence the quotes within quotes. With
    // auth-anonymous a client gets in whatever cookie it holds.
    script << "load-module module-null-sink sink_name=" << SinkName()
           << " rate=" << kRate << " channels=" << kChannels
           << " format=float32le sink_properties='device.description=\"" << SinkDescription()
           << "\"'\n"
           << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << SocketPath()
           << "\n"
           << "set-default-sink " << SinkName() << "\n"
           << "set-default-source " << MonitorName() << "\n";
    std::ofstream client(dir_.File("client.conf"), std::ios::binary);
    // Without autospawn a client that finds no server fails, instead of quietly starting one
    // outside this fixture.
    client << "autospawn = no\n"
           << "cookie-file = " << dir_.File("state/cookie") << "\n";
    return script.good() && client.good();
}

bool TPulseAudio::Start(std::chrono::milliseconds timeout)
{
    // A reason left by an earlier failed start must not outlast a later success.
    lastError_.clear();
    if (FindProgram("pulseaudio").empty() || FindProgram("pactl").empty()) {
        lastError_ = "pulseaudio and pactl (packages pulseaudio, pulseaudio-utils) are not installed";
        return false;
    }
    // Start itself never runs ffmpeg, but RecordMonitor and PlayTone do; checking here gives a
    // test one place to learn that a tool is missing.
    if (FindProgram("ffmpeg").empty()) {
        lastError_ = "ffmpeg is not installed";
        return false;
    }
    if (!WriteConfig()) {
        lastError_ = "cannot write the configuration into " + dir_.Path();
        return false;
    }
    // Run as root (tests and CI are) the daemon still runs per user, but only
    // with an explicit script (-n -F) and without ever leaving on its own.
    const std::vector<std::string> argv{"pulseaudio", "-n", "-F", dir_.File("default.pa"),
                                        "--daemonize=no", "--exit-idle-time=-1",
                                        "--disallow-exit", "--use-pid-file=no",
                                        "--realtime=no", "--high-priority=no",
                                        "--log-target=file:" + dir_.File("pulse.log")};
    const std::vector<std::string> env{"HOME=" + dir_.File("home"),
                                       "XDG_CONFIG_HOME=" + dir_.File("home/.config"),
                                       "XDG_RUNTIME_DIR=" + dir_.File("run"),
                                       "PULSE_RUNTIME_PATH=" + dir_.File("run"),
                                       "PULSE_STATE_PATH=" + dir_.File("state"),
                                       "PULSE_CLIENTCONFIG=" + dir_.File("client.conf")};
    if (!daemon_.Start(argv, dir_.File("stderr.txt"), env)) {
        lastError_ = "cannot start pulseaudio: " + daemon_.Error();
        return false;
    }
    // Both waits below share this one deadline: the wait for low latency gets only the time the
    // first one left over.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool answers = false;
    // A daemon that dies ends the wait at once rather than at the time-out.
    while (!answers && std::chrono::steady_clock::now() < deadline && daemon_.Running()) {
        // The cheap look for the socket spares a pactl run while nothing can listen yet. The
        // socket alone proves little, so pactl must also get an answer.
        answers = std::filesystem::exists(SocketPath()) && !Pactl({"info"}).empty();
        if (!answers)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // An idle null sink renders two seconds at a time, so a stream that starts
    // then is heard only seconds later. A sound card starts at once; a quiet
    // low-latency listener on the monitor makes the null sink do the same.
    if (answers && anchor_.Start({"parec", "--device=" + MonitorName(), "--latency-msec=20"}, "",
                                 ClientEnv())) {
        while (std::chrono::steady_clock::now() < deadline && daemon_.Running()) {
            const int64_t latency = SinkLatencyUs();
            // Microseconds: anything from 0 up to just under 100 ms will do. The -1 for an unknown
            // latency fails the first test, and an idle sink's 2000000 the second.
            if (latency >= 0 && latency < 100000)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Reached when the daemon died or never answered, when the listener did not start, and when
    // the latency stayed high. The logs are read first, then Stop ends whatever did start, so a
    // failed start leaves no daemon behind.
    lastError_ = "pulseaudio did not come up; its log: " + FileTail(dir_.File("pulse.log"), 2000) +
                 FileTail(dir_.File("stderr.txt"), 1000);
    Stop();
    return false;
}

int64_t TPulseAudio::SinkLatencyUs() const
{
    const std::string sinks = Pactl({"list", "sinks"});
    const size_t at = sinks.find("Latency: ");
    if (at == std::string::npos)
        return -1;
    // The 9 is the length of "Latency: ", and strtoll stops at the first character after the
    // digits: "Latency: 1500 usec" gives 1500. Only the first sink listed is read, which is enough
    // because the script loads just one.
    return std::strtoll(sinks.c_str() + at + 9, nullptr, 10);
}

void TPulseAudio::Stop()
{
    // The listener is a client of the daemon, so it goes first and does not lose its server while
    // running. A failed Start and the destructor both come here, so either child may not be
    // running.
    anchor_.Stop(SIGTERM, std::chrono::seconds(2));
    daemon_.Stop(SIGTERM, std::chrono::seconds(5));
}

std::vector<std::string> TPulseAudio::ClientEnv() const
{
    return {"PULSE_SERVER=unix:" + SocketPath(), "PULSE_CLIENTCONFIG=" + dir_.File("client.conf"),
            "PULSE_COOKIE=" + dir_.File("state/cookie")};
}

void TPulseAudio::UseInThisProcess() const
{
    for (const std::string& entry : ClientEnv()) {
        // Splits at the first '=', so a value may hold more of them. The final 1 makes setenv
        // replace what the caller's environment had; call this before other threads may read the
        // environment.
        const size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

std::string TPulseAudio::Pactl(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    TProcessResult result = RunProcess(argv, std::chrono::seconds(5), ClientEnv());
    // A command that succeeds without printing anything looks the same as one that failed.
    return result.Succeeded() ? result.out : std::string();
}

bool TPulseAudio::RecordMonitor(TChildProcess& recorder, const std::string& path, double seconds) const
{
    // True means only that ffmpeg was started; its errors land in `path`.log. Options after -i
    // apply to the output, so -t limits what is written: 2 seconds come to 2 * 48000 * 2 * 4 =
    // 768000 bytes.
    return recorder.Start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "pulse",
                           "-i", MonitorName(), "-t", Number(seconds), "-f", "f32le", "-ar",
                           std::to_string(kRate), "-ac", std::to_string(kChannels), "-y", path},
                          path + ".log", ClientEnv());
}

bool TPulseAudio::PlayTone(TChildProcess& player, double hertz, double amplitude) const
{
    // One expression serves both channels, joined by "|" below. For 440 Hz at 0.5 it reads
    // "0.5*sin(2*PI*440*t)". Without -re ffmpeg would not pace its reading of the generated source
    // to real time.
    const std::string wave = Number(amplitude) + "*sin(2*PI*" + Number(hertz) + "*t)";
    return player.Start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f",
                         "lavfi", "-i", "aevalsrc=" + wave + "|" + wave + ":s=" + std::to_string(kRate),
                         "-f", "pulse", "-device", SinkName(), "airlume test tone"},
                        dir_.File("tone.log"), ClientEnv());
}

bool WaitForEnd(TChildProcess& child, std::chrono::milliseconds timeout,
                const std::function<void()>& whileWaiting)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The child is looked at before the clock, so one that has already ended counts even with a
    // zero time-out. At the time-out it is left running, for the caller to stop.
    while (child.Running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The callback takes the place of the sleep; one that returns at once makes this a busy
        // loop.
        if (whileWaiting)
            whileWaiting();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
