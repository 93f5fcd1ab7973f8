// The cloud API client against a real HTTP server on 127.0.0.1: the page's own
// requests (browser preview sign-in) and the proxy road of the shell, where a
// stand-in for the native proxy forwards to the same server.

import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  CLOUD_API_ERROR_EVENT,
  cloudRequest,
  editPosterImage,
  listCloudTracks,
  listPosterTasks,
  loginAccount,
  resolveCloudAssetUrl,
} from '../src/cloud/client';
import { CloudApiError } from '../src/cloud/errors';
import { setCloudApiBase } from '../src/config';
import { useAuthStore } from '../src/stores/authStore';
import { installFakeShell, type FakeShell } from './fakeShell';

interface Seen {
  method: string;
  url: string;
  headers: IncomingMessage['headers'];
  body: string;
}

type Reply = { status: number; body?: string; contentType?: string };

let server: Server;
let base: string;
let seen: Seen[];
let reply: Reply;

beforeAll(async () => {
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      seen.push({ method: request.method!, url: request.url!, headers: request.headers, body });
      response.writeHead(reply.status, { 'Content-Type': reply.contentType ?? 'application/json' });
      response.end(reply.body ?? '');
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api`;
});

afterAll(async () => {
  await new Promise((resolve) => server.close(resolve));
  setCloudApiBase(null);
});

beforeEach(() => {
  seen = [];
  reply = { status: 200, body: JSON.stringify({ code: 0, message: 'ok', data: { accessToken: 't', user: { id: 1 } } }) };
  setCloudApiBase(base);
});

function captureErrorEvents(): { status: number; message: string }[] {
  const events: { status: number; message: string }[] = [];
  window.addEventListener(CLOUD_API_ERROR_EVENT, (event) => events.push((event as CustomEvent).detail));
  return events;
}

async function failure(promise: Promise<unknown>): Promise<CloudApiError> {
  try {
    await promise;
  } catch (error) {
    return error as CloudApiError;
  }
  throw new Error('expected a rejection');
}

const envelope = (code: number, message: string, data: unknown = null) => JSON.stringify({ code, message, data });

// The same envelope rules hold on both roads.
const ENVELOPE_CASES: [string, Reply, { message: string; status: number; code?: number; event: boolean }][] = [
  ['200 with code 1', { status: 200, body: envelope(1, '账号或密码错误') }, { message: '账号或密码错误', status: 200, code: 1, event: false }],
  ['401 without a body', { status: 401, body: '' }, { message: '云端服务暂时不可用：401', status: 401, event: true }],
  ['403 with a message', { status: 403, body: envelope(403, '无权访问') }, { message: '无权访问', status: 403, code: 403, event: true }],
  ['429 with an empty message', { status: 429, body: envelope(429, '') }, { message: '云端服务暂时不可用：429', status: 429, code: 429, event: true }],
  ['502 with a body that is not JSON', { status: 502, body: '<html>bad gateway</html>', contentType: 'text/html' }, { message: '云端服务暂时不可用：502', status: 502, event: false }],
  ['200 with a body that is not an envelope', { status: 200, body: '[1,2]' }, { message: '云端服务暂时不可用：200', status: 200, event: false }],
];

describe('page requests in browser preview mode', () => {
  it('signs in with the client header and the JSON body, resolving the data', async () => {
    const session = await loginAccount({ account: '13800000000', password: 'secret-1' });
    expect(session).toEqual({ accessToken: 't', user: { id: 1 } });
    expect(seen).toHaveLength(1);
    expect(seen[0]!.method).toBe('POST');
    expect(seen[0]!.url).toBe('/api/open/v1/auth/login');
    expect(seen[0]!.headers['x-nabric-client']).toBe('moravel-desktop/1.1.26');
    expect(seen[0]!.headers['content-type']).toBe('application/json');
    expect(seen[0]!.headers.authorization).toBeUndefined();
    expect(JSON.parse(seen[0]!.body)).toEqual({ account: '13800000000', password: 'secret-1' });
  });

  it.each(ENVELOPE_CASES)('%s', async (_name, given, expected) => {
    reply = given;
    const events = captureErrorEvents();
    const error = await failure(loginAccount({ account: 'a', password: 'b' }));
    expect(error).toBeInstanceOf(CloudApiError);
    // a sign-in carries no token: the 401 listener knows it cannot expire a session
    expect({ message: error.message, status: error.status, code: error.code }).toEqual({
      message: expected.message,
      status: expected.status,
      code: expected.code,
    });
    expect(events).toEqual(expected.event ? [{ status: expected.status, message: expected.message, token: '' }] : []);
  });

  it('reports an unreachable service with the API base', async () => {
    setCloudApiBase('http://127.0.0.1:1/api');
    const error = await failure(loginAccount({ account: 'a', password: 'b' }));
    expect(error.message).toBe('云端服务连接失败：http://127.0.0.1:1/api');
  });
});

describe('the proxy road inside the shell', () => {
  let shell: FakeShell;
  let proxied: Record<string, unknown>[];

  beforeEach(() => {
    shell = installFakeShell('main');
    useAuthStore.getState().adopt({ accessToken: 'tok', user: { id: 1 } });
    proxied = [];
    // Stands in for the native proxy: adds base, client header and bearer token, answers {status, body}.
    shell.commands.cloud_api_request = async ({ request }) => {
      const req = request as { method: string; path: string; accessToken: string; body: unknown };
      proxied.push(req);
      const response = await fetch(`${base}${req.path}`, {
        method: req.method,
        headers: {
          'X-Nabric-Client': 'moravel-desktop/1.1.26',
          ...(req.accessToken ? { Authorization: `Bearer ${req.accessToken}` } : {}),
          ...(req.body === null ? {} : { 'Content-Type': 'application/json' }),
        },
        body: req.body === null ? undefined : JSON.stringify(req.body),
      });
      const text = await response.text();
      let body: unknown;
      try {
        body = JSON.parse(text);
      } catch {
        body = { code: response.status, message: text, data: null };
      }
      return { status: response.status, body };
    };
  });
  afterEach(() => {
    shell.remove();
    useAuthStore.getState().adopt(null);
  });

  it.each([
    ['Bearer tok-1', 'tok-1'],
    ['bearer  tok-2', 'tok-2'],
    ['BEARER tok-3', 'tok-3'],
    ['tok-4', 'tok-4'],
  ])('Authorization %j reaches the proxy as the bare token', async (header, token) => {
    await cloudRequest('/open/v1/users/me', { headers: { authorization: header } });
    expect(proxied[0]).toMatchObject({ method: 'GET', path: '/open/v1/users/me', accessToken: token, body: null });
    expect(seen[0]!.headers.authorization).toBe(`Bearer ${token}`);
  });

  it.each([
    ['no body', undefined, null],
    ['blank body', '   ', null],
    ['JSON body', '{"displayName":"小王"}', { displayName: '小王' }],
    ['text that is not JSON', 'plain words', 'plain words'],
  ])('hands the proxy %s parsed', async (_name, body, expected) => {
    await cloudRequest('/open/v1/users/me', { method: 'PATCH', body });
    expect(proxied[0]!.body).toEqual(expected);
  });

  it.each(ENVELOPE_CASES)('%s', async (_name, given, table) => {
    reply = given;
    // the proxy wraps a reply that is not JSON in an envelope carrying its text
    const notJson = given.contentType === 'text/html';
    const expected = notJson ? { ...table, message: given.body! } : table;
    const events = captureErrorEvents();
    const error = await failure(cloudRequest('/open/v1/users/me', { headers: { Authorization: 'Bearer x' } }));
    expect(error.message).toBe(expected.message);
    expect(error.status).toBe(expected.status);
    expect(events).toEqual(expected.event ? [{ status: expected.status, message: expected.message, token: 'x' }] : []);
  });

  it('passes a failing proxy command on with its text, an empty one as a connection failure', async () => {
    shell.commands.cloud_api_request = () => {
      throw '云端服务连接失败：https://api.example/api: timeout';
    };
    expect((await failure(cloudRequest('/open/v1/users/me'))).message).toBe('云端服务连接失败：https://api.example/api: timeout');
    shell.commands.cloud_api_request = () => {
      throw '';
    };
    expect((await failure(cloudRequest('/open/v1/users/me'))).message).toBe(`云端服务连接失败：${base}`);
  });

  it('lists tracks with only page, pageSize and sort for a blank keyword', async () => {
    reply = { status: 200, body: envelope(0, 'ok', { items: [], page: 1, pageSize: 20, total: 0, totalPages: 1 }) };
    await listCloudTracks('tok', { keyword: '   ', categoryCodes: [] });
    expect(seen[0]!.url).toBe('/api/open/v1/cloud-music/tracks?page=1&pageSize=20&sort=latest');
    await listCloudTracks('tok', { page: 2, keyword: ' 晚风 ', sort: 'hot', categoryCodes: ['pop', 'rap'], recommended: false });
    expect(seen[1]!.url).toBe(
      '/api/open/v1/cloud-music/tracks?page=2&pageSize=20&sort=hot&keyword=%E6%99%9A%E9%A3%8E&categoryCodes=pop%2Crap&recommended=false',
    );
  });

  it('resolves the poster task list with the inner list of the payload', async () => {
    reply = { status: 200, body: envelope(0, 'ok', { data: [{ id: 't1' }, { id: 't2' }], total: 2 }) };
    expect(await listPosterTasks('tok', 5)).toEqual([{ id: 't1' }, { id: 't2' }]);
    expect(seen[0]!.url).toBe('/api/open/v1/music-list-gen/tasks?limit=5');
  });

  it('sends a poster edit as multipart with the first image and non-empty text fields', async () => {
    let request: Record<string, unknown> = {};
    shell.commands.cloud_api_multipart_request = (args) => {
      request = args.request as Record<string, unknown>;
      return { status: 200, body: { code: 0, message: 'ok', data: { id: 'p1' } } };
    };
    const task = await editPosterImage('tok', { prompt: '夏夜', size: '1024x1024', quality: '', channelId: null }, [
      { path: '/home/u/a.png', fileName: 'a.png' },
      { path: '/home/u/b.png', fileName: 'b.png' },
    ]);
    expect(task).toEqual({ id: 'p1' });
    expect(request).toEqual({
      method: 'POST',
      path: '/open/v1/music-list-gen/images/edits',
      accessToken: 'tok',
      fields: { workflow: 'playlist', prompt: '夏夜', size: '1024x1024', n: '1' },
      files: [{ path: '/home/u/a.png', fieldName: 'image', fileName: 'a.png' }],
    });
    await expect(editPosterImage('tok', { prompt: 'x', size: 's', quality: 'q' }, [{ fileName: 'a.png' }])).rejects.toThrow(
      '桌面端上传头像缺少本地文件路径',
    );
  });
});

describe('asset URLs', () => {
  const api = 'https://api.example.test/api';
  it.each([
    ['', ''],
    ['  https://cdn.example/a.png ', 'https://cdn.example/a.png'],
    ['HTTP://cdn.example/a.png', 'HTTP://cdn.example/a.png'],
    ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['mock://vocal', 'mock://vocal'],
    ['api/files/a.png', 'https://api.example.test/api/files/a.png'],
    ['/api/files/a.png', 'https://api.example.test/api/files/a.png'],
    ['files/a.png', 'https://api.example.test/api/files/a.png'],
    ['/uploads/a.png', 'https://api.example.test/api/uploads/a.png'],
  ])('%j', (reference, expected) => {
    expect(resolveCloudAssetUrl(reference, api)).toBe(expected);
  });
});
