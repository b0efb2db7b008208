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
inline constexpr const char* kNoAnswer = "Tempo esgotado: a impressora n\u00e3o respondeu ao comando";
inline constexpr const char* kNoReply = "Tempo esgotado aguardando o retorno da impressora";

}  // namespace comdireta::form::texts
