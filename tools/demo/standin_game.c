/* A stand-in for Arma 3 (and, under other names, for Steam, the BattlEye
 * starter and the TeamSpeak client) in the demo community and the tests.
 * It is never part of the product.
 *
 * It appends one JSON line to a record file:
 *   {"program": argv[0], "name": its file name, "cwd": its working
 *    directory, "args": [argv[1], ...]}
 * The file is named by the environment variable ZV_STANDIN_RECORD, else it
 * is "standin_arguments.jsonl" beside the executable.
 *
 * Then, when a display is available (and ZV_STANDIN_NO_WINDOW is not set),
 * it shows a window listing the mods and the server it was started with
 * (as the TeamSpeak client: the link) and ends when the window is closed. Without a display it runs until
 * SIGTERM or SIGINT, or for ZV_STANDIN_EXIT_AFTER_MS milliseconds when that
 * is set.
 *
 * As the TeamSpeak client (a name starting with "ts3client"): it also
 * answers ClientQuery on 127.0.0.1 (port ZV_STANDIN_CLIENTQUERY_PORT, else
 * 25639): the greeting, "help auth", "auth apikey=" (any key), one handler,
 * "use", and "serverconnectinfo" with the host and port of the
 * ts3server:// link it was started with.
 *
 * As Steam: started with "-applaunch" and a file "steam_game.txt" beside
 * it naming a game executable, it starts that game in the game's folder
 * with the arguments after "-applaunch ID" (without "-nolauncher" and
 * "-usebe") and ends, as Steam hands a launch to the game.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>

#include <SDL2/SDL.h>

extern char** environ;

static volatile sig_atomic_t stop_requested = 0;

static void on_signal(int sig) {
    (void)sig;
    stop_requested = 1;
}

static void write_json_string(FILE* out, const char* s) {
    fputc('"', out);
    for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
        if (*p == '"' || *p == '\\') {
            fputc('\\', out);
            fputc(*p, out);
        } else if (*p < 0x20) {
            fprintf(out, "\\u%04x", *p);
        } else {
            fputc(*p, out);
        }
    }
    fputc('"', out);
}

static void self_path(char* buf, size_t size) {
    ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    buf[n > 0 ? n : 0] = '\0';
}

static void record(int argc, char** argv) {
    char path[4096];
    const char* env = getenv("ZV_STANDIN_RECORD");
    if (env != NULL && *env != '\0') {
        snprintf(path, sizeof path, "%s", env);
    } else {
        char self[4000];
        self_path(self, sizeof self);
        char* slash = strrchr(self, '/');
        if (slash != NULL) {
            *slash = '\0';
        }
        snprintf(path, sizeof path, "%s/standin_arguments.jsonl", self);
    }
    FILE* out = fopen(path, "a");
    if (out == NULL) {
        perror(path);
        return;
    }
    char self[4096], cwd[4096];
    self_path(self, sizeof self);
    if (getcwd(cwd, sizeof cwd) == NULL) {
        cwd[0] = '\0';
    }
    const char* name = strrchr(self, '/');
    fputs("{\"program\": ", out);
    write_json_string(out, argv[0]);
    fputs(", \"name\": ", out);
    write_json_string(out, name != NULL ? name + 1 : self);
    fputs(", \"cwd\": ", out);
    write_json_string(out, cwd);
    fputs(", \"args\": [", out);
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            fputs(", ", out);
        }
        write_json_string(out, argv[i]);
    }
    fputs("]}\n", out);
    fclose(out);
}

/* The window's text: the mods one per line, then the server. */
static void describe(int argc, char** argv, char* text, size_t size) {
    size_t used = (size_t)snprintf(text, size, "Started with these mods:\n");
    const char* server = "(none)";
    const char* port = "";
    for (int i = 1; i < argc && used < size; ++i) {
        if (strncmp(argv[i], "-mod=", 5) == 0) {
            const char* mods = argv[i] + 5;
            while (*mods && used < size) {
                const char* end = strchr(mods, ';');
                size_t len = end != NULL ? (size_t)(end - mods) : strlen(mods);
                used += (size_t)snprintf(text + used, size - used, "  %.*s\n", (int)len, mods);
                mods += len + (end != NULL ? 1 : 0);
            }
        } else if (strncmp(argv[i], "-connect=", 9) == 0) {
            server = argv[i] + 9;
        } else if (strncmp(argv[i], "-port=", 6) == 0) {
            port = argv[i] + 6;
        }
    }
    if (used < size) {
        snprintf(text + used, size - used, "\nServer: %s%s%s\n\nClose this window to end the game.", server,
                 *port ? ":" : "", port);
    }
}

static int has_display(void) {
    if (getenv("ZV_STANDIN_NO_WINDOW") != NULL) {
        return 0;
    }
    const char* x = getenv("DISPLAY");
    const char* w = getenv("WAYLAND_DISPLAY");
    return (x != NULL && *x) || (w != NULL && *w);
}

static char ts_host[256] = "";
static char ts_port[16] = "9987";

static void send_text(int fd, const char* text) { (void)!send(fd, text, strlen(text), MSG_NOSIGNAL); }

static void* clientquery_server(void* arg) {
    const int listener = *(int*)arg;
    for (;;) {
        const int c = accept(listener, NULL, NULL);
        if (c < 0) {
            return NULL;
        }
        send_text(c, "TS3 Client\n\rWelcome to the TeamSpeak 3 ClientQuery interface.\n\rselected schandlerid=1\n\r");
        char buf[4096];
        size_t used = 0;
        for (;;) {
            const ssize_t n = recv(c, buf + used, sizeof buf - 1 - used, 0);
            if (n <= 0) {
                break;
            }
            used += (size_t)n;
            buf[used] = '\0';
            char* nl;
            while ((nl = strchr(buf, '\n')) != NULL) {
                *nl = '\0';
                char reply[512];
                if (strcmp(buf, "serverconnectionhandlerlist") == 0) {
                    snprintf(reply, sizeof reply, "schandlerid=1\n\rerror id=0 msg=ok\n\r");
                } else if (strcmp(buf, "serverconnectinfo") == 0) {
                    if (ts_host[0]) {
                        snprintf(reply, sizeof reply, "ip=%s port=%s\n\rerror id=0 msg=ok\n\r", ts_host, ts_port);
                    } else {
                        snprintf(reply, sizeof reply, "error id=1794 msg=not\\sconnected\n\r");
                    }
                } else if (strcmp(buf, "help auth") == 0 || strncmp(buf, "auth ", 5) == 0 ||
                           strncmp(buf, "use ", 4) == 0) {
                    snprintf(reply, sizeof reply, "error id=0 msg=ok\n\r");
                } else {
                    snprintf(reply, sizeof reply, "error id=256 msg=command\\snot\\sfound\n\r");
                }
                send_text(c, reply);
                used -= (size_t)(nl + 1 - buf);
                memmove(buf, nl + 1, used + 1);
            }
            if (used >= sizeof buf - 1) {
                break;
            }
        }
        close(c);
    }
}

/* Whether this program runs as the TeamSpeak client. */
static int is_teamspeak(void) {
    char self[4096];
    self_path(self, sizeof self);
    const char* name = strrchr(self, '/');
    return strncmp(name != NULL ? name + 1 : self, "ts3client", 9) == 0;
}

/* As the TeamSpeak client: remembers the link's server and answers
 * ClientQuery on a thread of its own. */
static void serve_clientquery(int argc, char** argv) {
    if (!is_teamspeak()) {
        return;
    }
    if (argc > 1 && strncmp(argv[1], "ts3server://", 12) == 0) {
        snprintf(ts_host, sizeof ts_host, "%s", argv[1] + 12);
        ts_host[strcspn(ts_host, "/?%")] = '\0';
        char* colon = strchr(ts_host, ':');
        if (colon != NULL) {
            snprintf(ts_port, sizeof ts_port, "%s", colon + 1);
            *colon = '\0';
        }
    }
    const char* port_env = getenv("ZV_STANDIN_CLIENTQUERY_PORT");
    static int listener;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((unsigned short)(port_env != NULL ? atoi(port_env) : 25639));
    if (bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 4) != 0) {
        perror("ClientQuery port");
        close(listener);
        return;
    }
    pthread_t thread;
    pthread_create(&thread, NULL, clientquery_server, &listener);
    pthread_detach(thread);
}

/* Steam's hand-over: returns 1 when a game was started. */
static int launch_game_as_steam(int argc, char** argv) {
    if (argc < 3 || strcmp(argv[1], "-applaunch") != 0) {
        return 0;
    }
    char self[4000], file[4096], game[4096];
    self_path(self, sizeof self);
    char* slash = strrchr(self, '/');
    if (slash == NULL) {
        return 0;
    }
    *slash = '\0';
    snprintf(file, sizeof file, "%s/steam_game.txt", self);
    FILE* in = fopen(file, "r");
    if (in == NULL) {
        return 0;
    }
    if (fgets(game, sizeof game, in) == NULL) {
        fclose(in);
        return 0;
    }
    fclose(in);
    game[strcspn(game, "\r\n")] = '\0';
    char** args = calloc((size_t)argc + 1, sizeof *args);
    int n = 0;
    args[n++] = game;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "-nolauncher") != 0 && strcmp(argv[i], "-usebe") != 0) {
            args[n++] = argv[i];
        }
    }
    args[n] = NULL;
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", game);
    char* end = strrchr(dir, '/');
    if (end != NULL) {
        *end = '\0';
        if (chdir(dir) != 0) {
            perror(dir);
        }
    }
    pid_t pid;
    const int rc = posix_spawn(&pid, game, NULL, NULL, args, environ);
    free(args);
    return rc == 0;
}

int main(int argc, char** argv) {
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    record(argc, argv);
    if (launch_game_as_steam(argc, argv)) {
        return 0;
    }
    serve_clientquery(argc, argv);

    if (has_display() && SDL_Init(SDL_INIT_VIDEO) == 0) {
        char text[8192];
        if (is_teamspeak()) {
            snprintf(text, sizeof text, "TeamSpeak 3 client (stand-in)\n\nConnected to: %s\n\nClose this window to end it.",
                     argc > 1 ? argv[1] : "(no server)");
        } else {
            describe(argc, argv, text, sizeof text);
        }
        const char* name = strrchr(argv[0], '/');
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, name != NULL ? name + 1 : argv[0], text, NULL);
        SDL_Quit();
        return 0;
    }

    const char* after = getenv("ZV_STANDIN_EXIT_AFTER_MS");
    long left_ms = after != NULL ? atol(after) : -1;
    while (!stop_requested && left_ms != 0) {
        struct timespec tick = {0, 20 * 1000 * 1000};
        nanosleep(&tick, NULL);
        if (left_ms > 0) {
            left_ms = left_ms > 20 ? left_ms - 20 : 0;
        }
    }
    return 0;
}
