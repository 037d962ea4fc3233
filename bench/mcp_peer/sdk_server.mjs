// The peer of the MCP HTTP benchmark: a streamable-HTTP server built with the official MCP
// TypeScript SDK, answering the same requests the benchmark times. tools/list answers the
// tool table read from a file (the one our server lists); read_note reads the note file and
// answers its text as JSON; given an index database (and better-sqlite3 in the folder named by
// SQLITE_MODULES), search_notes runs one FTS5 query, its `query` argument being the MATCH
// expression, and answers the paths and titles of the best 20 notes. "/json" answers in JSON,
// "/sse" as an event stream. Every request must carry the bearer token. Prints the port it
// listens on, then serves until stdin closes. The note is asked for by its vault path, the file's
// name unless given ("" for no database).
//
//   node sdk_server.mjs <node_modules folder> <tools.json> <note file> <token> [<meta.db> [<note path>]]
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { basename, join } from 'node:path';

const [modules, toolsFile, noteFile, token, database, notePath = basename(noteFile)] = process.argv.slice(2);
const require = createRequire(join(modules, 'package.json'));
let search;
if (database) {
  const Database = createRequire(join(process.env.SQLITE_MODULES, 'package.json'))('better-sqlite3');
  const statement = new Database(database, { readonly: true, fileMustExist: true }).prepare(
    'SELECT n.path AS path, n.title AS title FROM notes_fts f JOIN notes_fts_map m ON m.rowid = f.rowid ' +
      'JOIN notes n ON n.id = m.note_id WHERE notes_fts MATCH ? ORDER BY bm25(notes_fts, 3.0, 1.0, 2.5) LIMIT 20',
  );
  search = (match) => statement.all(match);
}
const { Server } = require('@modelcontextprotocol/sdk/server/index.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { ListToolsRequestSchema, CallToolRequestSchema } = require('@modelcontextprotocol/sdk/types.js');

const tools = JSON.parse(readFileSync(toolsFile, 'utf8'));

function newServer() {
  const server = new Server({ name: 'sdk-peer', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.setRequestHandler(CallToolRequestSchema, async (req) => {
    if (req.params.name === 'search_notes' && search) {
      const results = search(req.params.arguments.query);
      return { content: [{ type: 'text', text: JSON.stringify({ count: results.length, results }) }], isError: false };
    }
    if (req.params.name !== 'read_note' || req.params.arguments?.path !== notePath) {
      return { content: [{ type: 'text', text: 'not found' }], isError: true };
    }
    const body = await readFile(noteFile, 'utf8');
    const text = JSON.stringify({ path: req.params.arguments.path, body, total_chars: [...body].length });
    return { content: [{ type: 'text', text }], isError: false };
  });
  return server;
}

// One session table per framing.
const endpoints = { '/json': new Map(), '/sse': new Map() };

async function readBody(req) {
  const parts = [];
  for await (const part of req) parts.push(part);
  return JSON.parse(Buffer.concat(parts).toString('utf8'));
}

const http = createServer(async (req, res) => {
  try {
    if (req.headers.authorization !== `Bearer ${token}`) {
      res.writeHead(401).end('unauthorized');
      return;
    }
    const sessions = endpoints[req.url];
    if (!sessions) {
      res.writeHead(404).end();
      return;
    }
    const body = req.method === 'POST' ? await readBody(req) : undefined;
    const id = req.headers['mcp-session-id'];
    let transport = id ? sessions.get(id) : undefined;
    if (!transport) {
      if (id || body?.method !== 'initialize') {
        res.writeHead(404).end('unknown session');
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: req.url === '/json',
        onsessioninitialized: (sid) => sessions.set(sid, transport),
      });
      transport.onclose = () => sessions.delete(transport.sessionId);
      await newServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500);
    res.end(String(e));
  }
});
http.keepAliveTimeout = 60000;
http.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${http.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
