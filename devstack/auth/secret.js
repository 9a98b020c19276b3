// Prints the signing secret the sign-in stand-in keeps in the state folder given as the argument
// (making it when there is none yet), for the backend stand-in that checks the same tokens.
import { keptSecret } from './state_files.js';

if (!process.argv[2]) {
  console.error('usage: node secret.js STATE_DIR');
  process.exit(2);
}
process.stdout.write(`${keptSecret(process.argv[2])}\n`);
