// The client package as a portal gets it: packed by scripts/client-package from the built
// quorapp, and unpacked into a project folder's node_modules as npm would install it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const repository = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const portalSource = path.join(repository, 'tests/browser/portal/portal.ts');
const bin = (name) => path.join(repository, 'tests/browser/node_modules/.bin', name);

// Makes `project` a folder that has quorapp-client installed; returns the packed file.
export function installClientPackage(quorapp, project) {
  const packed = execFileSync(path.join(repository, 'scripts/client-package'),
    ['--quorapp', quorapp, '--out', path.join(project, 'packed')], { encoding: 'utf8' }).trim();
  const installed = path.join(project, 'node_modules', 'quorapp-client');
  fs.mkdirSync(installed, { recursive: true });
  execFileSync('tar', ['-xzf', packed, '-C', installed, '--strip-components=1']);
  return packed;
}

// tsc over `files` of `project`, strict, as a bundler resolves; its output and whether it passed.
export function typeCheck(project, files) {
  fs.writeFileSync(path.join(project, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      strict: true, noEmit: true, target: 'es2022', module: 'esnext', moduleResolution: 'bundler',
      lib: ['es2022', 'dom'], types: [],
    },
    files,
  }));
  try {
    return { passed: true, output: execFileSync(bin('tsc'), ['-p', '.'], { cwd: project, encoding: 'utf8' }) };
  } catch (e) {
    return { passed: false, output: `${e.stdout ?? ''}${e.stderr ?? ''}` };
  }
}

// Bundles `entry` of `project` for the browser, with the package from its node_modules.
export function bundle(project, entry, outfile) {
  execFileSync(bin('esbuild'), [entry, '--bundle', '--format=esm', '--target=es2022', `--outfile=${outfile}`],
    { cwd: project, stdio: 'pipe' });
}
