// A client written with Node's HTTP client on a Unix socket, the strictest common reader of
// answers: bytes after an answer that has no body make it fail.
//
// Usage: node http_client.js SOCKET_PATH METHOD PATH [METHOD PATH ...]
// Sends each request in turn, one connection each, and prints one JSON line per answer
// ({"status", "contentType", "body"}) or per failure ({"error"}); exits 1 after a failure.
"use strict";
const http = require("http");

const [socketPath, ...rest] = process.argv.slice(2);
const requests = [];
for (let i = 0; i + 1 < rest.length; i += 2) requests.push({ method: rest[i], path: rest[i + 1] });

function send({ method, path }) {
  return new Promise((resolve) => {
    let answer = null;
    let error = null;
    const req = http.request({ socketPath, method, path, agent: false }, (res) => {
      let body = "";
      res.setEncoding("latin1");
      res.on("data", (chunk) => (body += chunk));
      res.on("end", () => {
        answer = { status: res.statusCode, contentType: res.headers["content-type"], body };
      });
      res.on("error", (err) => (error = error || err.message));
    });
    // The parser reports bytes after an answer only as they arrive: wait for the close.
    req.on("error", (err) => (error = error || err.message));
    req.on("close", () => resolve(error ? { error } : answer || { error: "no answer" }));
    req.end();
  });
}

(async () => {
  for (const r of requests) {
    const answer = await send(r);
    console.log(JSON.stringify(answer));
    if (answer.error) process.exit(1);
  }
})();
