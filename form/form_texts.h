// The window's own texts, in Portuguese, UTF-8: one place for every front
// end. Each stands exactly as the operator has always read it.
#pragma once

namespace comdireta::form::texts {

inline constexpr const char* kCaption = "Comunica\u00e7\u00e3o Direta - STX";
inline constexpr const char* kLeituraX = "Leitura X";
inline constexpr const char* kCupomFiscal = "Cupom Fiscal";
inline constexpr const char* kStatus = "Status";
inline constexpr const char* kPortGroup = "Abrir Porta";
inline constexpr const char* kPortNames[4] = {"Com1", "Com2", "Com3", "Com4"};
inline constexpr const char* kCommandLabel = "COMANDO STX:";
inline constexpr const char* kReplyLabel = "RETORNO:";

inline constexpr const char* kStartupNotice =
    "O Ecf deve est\u00e1 Ligado!!!\nO Time-Out n\u00e3o est\u00e1 sendo Calculado!!!";

inline constexpr const char* kErrorCode = "Erro: ";
inline constexpr const char* kNakAnswer = "Retorno de erro NAK";
inline constexpr const char* kBadChecksum = "Erro no Checksum de Resposta!!!";
inline constexpr const char* kStatusChange = "Altera\u00e7\u00e3o de Status:";
inline constexpr const char* kNoAnswer =
    "Tempo esgotado: a impressora n\u00e3o respondeu ao comando";
inline constexpr const char* kNoReply = "Tempo esgotado aguardando o retorno da impressora";

// The ports file's lines that were left out: the heading of their box, then
// one "FILE:LINE: what is wrong" line each, in these words.
inline constexpr const char* kIgnoredLines = "Linhas ignoradas no arquivo de portas:";
inline constexpr const char* kUnreadable = "n\u00e3o pode ser lido: ";
inline constexpr const char* kNotADefinition =
    "n\u00e3o \u00e9 uma defini\u00e7\u00e3o (COM<n>=DISPOSITIVO): ";
inline constexpr const char* kUnknownPort = "porta desconhecida ";
inline constexpr const char* kPortRange = "COM1 a COM";  // followed by the last port's number
inline constexpr const char* kNoDevice = " sem dispositivo";
inline constexpr const char* kNotAPortName =
    ": o dispositivo deve ser o nome de uma porta (COM7) ou um caminho de dispositivo "
    "(\\\\.\\COM7): ";
inline constexpr const char* kNotAbsolute = ": o dispositivo deve ser um caminho absoluto: ";
inline constexpr const char* kNotANetworkAddress = ": n\u00e3o \u00e9 um endere\u00e7o de rede: ";
inline constexpr const char* kNetworkAddressForms =
    " (socket://HOST:PORTA ou rfc2217://HOST:PORTA, IPv6 entre colchetes)";
inline constexpr const char* kRepeated = " j\u00e1 definida na linha ";

// Where a port's device came from, in its radio button's tip.
inline constexpr const char* kFromEnvironment = "vari\u00e1vel de ambiente COMDIRETA_";
inline constexpr const char* kFromFile = "arquivo ";
inline constexpr const char* kFileLine = ", linha ";
inline constexpr const char* kByDefault = "padr\u00e3o";
inline constexpr const char* kOtherDeviceIn = "; outro dispositivo em ";

}  // namespace comdireta::form::texts
